#include "tests/fakes/fake_registry.h"

#include <cstring>

#include "service/registry_settings.h"

namespace lumisto::testing {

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
  return platform::QueryKeyValue(key, valueName, data, size);
}

}  // namespace lumisto::testing
