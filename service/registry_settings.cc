#include "service/registry_settings.h"

#include <memory>
#include <vector>

namespace lumisto {

bool ReadRegistryText(platform::Registry& registry, const char* valueName, std::string* text) {
  // A reader needs no more than the right to read the key.
  std::unique_ptr<platform::RegistryKey> key;
  if (registry.OpenKey(kAgentRegistryKey, platform::kKeyRead, &key) != platform::kRegSuccess ||
      !key)
    return false;
  uint32_t size = 0;
  if (registry.QueryValue(*key, valueName, nullptr, &size) != platform::kRegSuccess) return false;
  std::vector<uint8_t> data(size + 1, 0);
  if (registry.QueryValue(*key, valueName, data.data(), &size) != platform::kRegSuccess)
    return false;
  // The text ends at its first NUL or at the end of the data.
  size_t length = 0;
  while (length < size && data[length] != 0) ++length;
  text->assign(reinterpret_cast<const char*>(data.data()), length);
  return true;
}

int32_t ParseRegistryNumber(const std::string& text) {
  size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t value = 0;  // unsigned, so that overlong digit strings wrap instead of overflowing
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    value = value * 10u + static_cast<uint32_t>(text[i++] - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

namespace {

// A number value; `value` is written only when the value was read.
bool ReadRegistryNumber(platform::Registry& registry, const char* valueName, int32_t* value) {
  std::string text;
  if (!ReadRegistryText(registry, valueName, &text)) return false;
  *value = ParseRegistryNumber(text);
  return true;
}

}  // namespace

bool ReadInstallDir(platform::Registry& registry, std::string* dir) {
  return ReadRegistryText(registry, "InstallDir", dir);
}

bool ReadAgentPort(platform::Registry& registry, int32_t* port) {
  return ReadRegistryNumber(registry, "AgentPort", port);
}

bool ReadSleepOnBoot(platform::Registry& registry, int32_t* seconds) {
  return ReadRegistryNumber(registry, "SleepOnBoot", seconds);
}

netapi::NetworkSettings ReadNetworkSettings(platform::Registry& registry) {
  auto text = [&registry](const char* name) {
    std::string value;
    if (!ReadRegistryText(registry, name, &value)) value.clear();
    return value;
  };
  netapi::NetworkSettings settings;
  settings.backend = text("NetworkBackend");
  settings.simulatedNetwork = text("SimulatedNetwork");
  settings.user = text("NetworkUser");
  settings.passwordFile = text("NetworkPasswordFile");
  std::string kerberos = text("NetworkKerberos");
  for (char& c : kerberos)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  settings.kerberos = kerberos == "yes";
  std::string timeout = text("NetworkTimeout");
  settings.timeoutSeconds = timeout.empty() ? 0 : ParseRegistryNumber(timeout);
  settings.bridge = text("NetworkBridge");
  return settings;
}

}  // namespace lumisto
