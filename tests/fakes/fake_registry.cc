#include "tests/fakes/fake_registry.h"

#include <cstring>

#include "service/registry_settings.h"

namespace lumisto::testing {

std::string FakeRegistry::Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

long FakeRegistry::OpenKey(const char* subKey, uint32_t access,
                           std::unique_ptr<platform::RegistryKey>* key) {
  lastAccess_ = access;
  if (!present_ || std::strcmp(subKey, kAgentRegistryKey) != 0) return platform::kRegFileNotFound;
  auto opened = std::make_unique<platform::RegistryKey>();
  opened->values = values_;
  *key = std::move(opened);
  return platform::kRegSuccess;
}

long FakeRegistry::QueryValue(platform::RegistryKey& key, const char* valueName, uint8_t* data,
                              uint32_t* size) {
  auto it = key.values.find(Lower(valueName));
  if (it == key.values.end()) return platform::kRegFileNotFound;
  uint32_t needed = static_cast<uint32_t>(it->second.size() + 1);
  if (data == nullptr) {
    *size = needed;
    return platform::kRegSuccess;
  }
  if (*size < needed) return platform::kRegMoreData;
  std::memcpy(data, it->second.c_str(), needed);
  *size = needed;
  return platform::kRegSuccess;
}

}  // namespace lumisto::testing
