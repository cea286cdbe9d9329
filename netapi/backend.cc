#include "netapi/backend.h"

#include "base/format.h"
#include "netapi/no_network.h"

namespace lumisto::netapi {

namespace {

bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

const NetBackend* Find(const std::string& name) {
  for (size_t i = 0; i < kNetBackendCount; ++i)
    if (SameName(name, kNetBackends[i].name)) return &kNetBackends[i];
  return nullptr;
}

}  // namespace

std::unique_ptr<platform::NetApi> MakeNetApi(const NetworkSettings& settings,
                                             const BackendServices& services) {
  const NetBackend* chosen = nullptr;
  if (!settings.backend.empty()) {
    chosen = Find(settings.backend);
    if (chosen == nullptr) {
      services.events.LogEvent(
          kEventError,
          FormatBounded(kMessageBufferSize, "NetworkBackend %s unknown: no network is asked",
                        settings.backend.c_str()));
      return std::make_unique<NoNetApi>();
    }
  } else if (!settings.simulatedNetwork.empty()) {
    chosen = Find("simulated");
  }
  if (chosen == nullptr) chosen = &kNetBackends[0];
  return chosen->make(settings, services);
}

}  // namespace lumisto::netapi
