#include "netapi/select_backend.h"

#include <string>

#include "netapi/samba/samba_net_api.h"
#include "platform/host_name.h"
#include "platform/private_file.h"
#include "platform/process_memory.h"
#include "platform/simulated_network.h"
#include "service/event_sink.h"
#include "service/registry_settings.h"

namespace lumisto::netapi {

namespace {

constexpr int32_t kDefaultTimeoutSeconds = 30;
constexpr int32_t kMaxTimeoutSeconds = 600;
constexpr const char* kBridgeName = "lumisto-netbridge";

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The value, or "" when it is absent.
std::string Setting(platform::Registry& registry, const char* name) {
  std::string value;
  if (!ReadRegistryText(registry, name, &value)) value.clear();
  return value;
}

// The bridge beside the agent's own program.
std::string DefaultBridge() {
  char path[4096];
  if (!platform::ReadProgramPath(path, sizeof path)) return kBridgeName;
  std::string program = path;
  size_t slash = program.rfind('/');
  return slash == std::string::npos ? kBridgeName : program.substr(0, slash + 1) + kBridgeName;
}

// The domain of "DOMAIN\user" or "user@domain"; "" when it names none.
std::string DomainOf(const std::string& account) {
  size_t slash = account.find('\\');
  if (slash != std::string::npos) return slash > 0 ? account.substr(0, slash) : "";
  size_t at = account.rfind('@');
  return at != std::string::npos ? account.substr(at + 1) : "";
}

std::unique_ptr<platform::NetApi> NoNetwork(EventSink& events) {
  return std::make_unique<platform::SimulatedNetApi>("", events);
}

std::unique_ptr<platform::NetApi> SambaBackend(platform::Registry& registry, EventSink& events,
                                               platform::ProcessLauncher& launcher,
                                               platform::ThreadStarter& threads) {
  SambaSettings settings;
  const std::string user = Setting(registry, "NetworkUser");
  settings.accountDomain = DomainOf(user);
  if (settings.accountDomain.empty()) {
    events.LogEvent(kEventError,
                    FormatBounded(256,
                                  "NetworkUser %s does not name an account as DOMAIN\\user: no "
                                  "controller can be asked",
                                  user.empty() ? "(not set)" : user.c_str()));
    return NoNetwork(events);
  }
  const bool kerberos = Lower(Setting(registry, "NetworkKerberos")) == "yes";
  const std::string passwordFile = Setting(registry, "NetworkPasswordFile");
  if (!kerberos && passwordFile.empty()) {
    events.LogEvent(kEventError,
                    "NetworkPasswordFile is not set, nor NetworkKerberos to yes: no controller "
                    "can be asked");
    return NoNetwork(events);
  }
  if (!kerberos) {
    std::string reason;
    if (!platform::IsPrivateFile(passwordFile, &reason)) {
      events.LogEvent(kEventError,
                      FormatBounded(256,
                                    "NetworkPasswordFile %s refused: %s; only the agent's user may "
                                    "read it. No controller can be asked",
                                    passwordFile.c_str(), reason.c_str()));
      return NoNetwork(events);
    }
  }
  std::string timeout = Setting(registry, "NetworkTimeout");
  int32_t seconds = timeout.empty() ? kDefaultTimeoutSeconds : ParseRegistryNumber(timeout);
  seconds = seconds < 1 ? 1 : seconds > kMaxTimeoutSeconds ? kMaxTimeoutSeconds : seconds;

  settings.bridge.program = Setting(registry, "NetworkBridge");
  if (settings.bridge.program.empty()) settings.bridge.program = DefaultBridge();
  settings.bridge.timeoutMs = static_cast<uint32_t>(seconds) * 1000;
  settings.bridge.hello = {{"user", user}, {"kerberos", kerberos}};
  if (!kerberos) settings.bridge.hello["passwordFile"] = passwordFile;
  if (!platform::LocalHostName(&settings.localHostName)) settings.localHostName.clear();

  events.LogEvent(kEventInformation,
                  FormatBounded(256, "Network backend samba: controllers are asked as %s (%s)",
                                user.c_str(), kerberos ? "Kerberos" : "password"));
  auto net = std::make_unique<SambaNetApi>(launcher, threads, events, std::move(settings));
  net->Start();
  return net;
}

}  // namespace

std::unique_ptr<platform::NetApi> SelectNetworkBackend(platform::Registry& registry,
                                                       EventSink& events,
                                                       platform::ProcessLauncher& launcher,
                                                       platform::ThreadStarter& threads) {
  const std::string simulated = Setting(registry, "SimulatedNetwork");
  std::string backend = Lower(Setting(registry, "NetworkBackend"));
  if (backend.empty()) backend = simulated.empty() ? "samba" : "simulated";
  // Without a file the simulated network answers as when nothing answers.
  if (backend == "simulated") return std::make_unique<platform::SimulatedNetApi>(simulated, events);
  if (backend == "samba") return SambaBackend(registry, events, launcher, threads);
  events.LogEvent(kEventError,
                  FormatBounded(256,
                                "NetworkBackend %s is neither samba nor simulated: no controller "
                                "can be asked",
                                backend.c_str()));
  return NoNetwork(events);
}

}  // namespace lumisto::netapi
