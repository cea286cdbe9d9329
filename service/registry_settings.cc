#include "service/registry_settings.h"

#include <memory>
#include <vector>

namespace lumisto {

namespace {

// The agent's key, opened with the right to read it and no more; null when
// it cannot be opened.
std::unique_ptr<platform::RegistryKey> OpenAgentKey(platform::Registry& registry) {
  std::unique_ptr<platform::RegistryKey> key;
  if (registry.OpenKey(kAgentRegistryKey, platform::kKeyRead, &key) != platform::kRegSuccess)
    return nullptr;
  return key;
}

bool ReadText(platform::Registry& registry, platform::RegistryKey& key, const char* valueName,
              std::string* text) {
  uint32_t size = 0;
  if (registry.QueryValue(key, valueName, nullptr, &size) != platform::kRegSuccess) return false;
  std::vector<uint8_t> data(size + 1, 0);
  if (registry.QueryValue(key, valueName, data.data(), &size) != platform::kRegSuccess)
    return false;
  // The text ends at its first NUL or at the end of the data.
  size_t length = 0;
  while (length < size && data[length] != 0) ++length;
  text->assign(reinterpret_cast<const char*>(data.data()), length);
  return true;
}

std::optional<std::string> Text(platform::Registry& registry, platform::RegistryKey* key,
                                const char* valueName) {
  std::string text;
  if (key == nullptr || !ReadText(registry, *key, valueName, &text)) return std::nullopt;
  return text;
}

std::optional<int32_t> Number(platform::Registry& registry, platform::RegistryKey* key,
                              const char* valueName) {
  std::optional<std::string> text = Text(registry, key, valueName);
  if (!text) return std::nullopt;
  return ParseRegistryNumber(*text);
}

}  // namespace

AgentSettings ReadAgentSettings(platform::Registry& registry) {
  std::unique_ptr<platform::RegistryKey> opened = OpenAgentKey(registry);
  platform::RegistryKey* key = opened.get();
  auto text = [&](const char* name) { return Text(registry, key, name).value_or(""); };

  AgentSettings settings;
  settings.installDir = Text(registry, key, "InstallDir");
  settings.agentPort = Number(registry, key, "AgentPort");
  settings.sleepOnBoot = Number(registry, key, "SleepOnBoot");
  settings.payloadKey = text("PayloadKey");
  settings.allowedServers = Text(registry, key, "AllowedServers");
  settings.wireEncoding = Text(registry, key, "WireEncoding");
  settings.testFault = Text(registry, key, "TestFault").has_value();

  netapi::NetworkSettings& network = settings.network;
  network.backend = text("NetworkBackend");
  network.simulatedNetwork = text("SimulatedNetwork");
  network.user = text("NetworkUser");
  network.passwordFile = text("NetworkPasswordFile");
  std::string kerberos = text("NetworkKerberos");
  for (char& c : kerberos)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  network.kerberos = kerberos == "yes";
  std::string timeout = text("NetworkTimeout");
  network.timeoutSeconds = timeout.empty() ? 0 : ParseRegistryNumber(timeout);
  network.bridge = text("NetworkBridge");
  return settings;
}

bool ReadRegistryText(platform::Registry& registry, const char* valueName, std::string* text) {
  std::unique_ptr<platform::RegistryKey> key = OpenAgentKey(registry);
  return key && ReadText(registry, *key, valueName, text);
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

bool ReadInstallDir(platform::Registry& registry, std::string* dir) {
  return ReadRegistryText(registry, "InstallDir", dir);
}

namespace {

bool ReadRegistryNumber(platform::Registry& registry, const char* valueName, int32_t* value) {
  std::string text;
  if (!ReadRegistryText(registry, valueName, &text)) return false;
  *value = ParseRegistryNumber(text);
  return true;
}

}  // namespace

bool ReadAgentPort(platform::Registry& registry, int32_t* port) {
  return ReadRegistryNumber(registry, "AgentPort", port);
}

bool ReadSleepOnBoot(platform::Registry& registry, int32_t* seconds) {
  return ReadRegistryNumber(registry, "SleepOnBoot", seconds);
}

}  // namespace lumisto
