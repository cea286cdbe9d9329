// A registry for tests: the agent's key holds what the test puts in it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/registry.h"

namespace lumisto::testing {

class FakeRegistry : public platform::Registry {
 public:
  // The one key the registry holds (the agent's by default).
  explicit FakeRegistry(std::string keyName = "SOFTWARE\\KORVANE\\KORVANE Lumisto\\")
      : keyName_(std::move(keyName)) {}

  // Without any value set the key is missing.
  void Set(const std::string& name, const std::string& value) {
    present_ = true;
    values_[platform::LowerRegistryName(name)] = value;
  }
  void Remove(const std::string& name) { values_.erase(platform::LowerRegistryName(name)); }
  void SetKeyPresent(bool present) { present_ = present; }
  uint32_t lastAccess() const { return lastAccess_; }

  long OpenKey(const char* subKey, uint32_t access,
               std::unique_ptr<platform::RegistryKey>* key) override {
    lastAccess_ = access;
    if (!present_ || subKey == nullptr || keyName_ != subKey) return platform::kRegFileNotFound;
    auto opened = std::make_unique<platform::SnapshotRegistryKey>();
    opened->values = values_;
    *key = std::move(opened);
    return platform::kRegSuccess;
  }
  long QueryValue(platform::RegistryKey& key, const char* valueName, uint8_t* data,
                  uint32_t* size) override {
    return platform::QueryKeyValue(static_cast<platform::SnapshotRegistryKey&>(key), valueName,
                                   data, size);
  }

 private:
  const std::string keyName_;
  bool present_ = false;
  uint32_t lastAccess_ = 0;
  std::map<std::string, std::string> values_;
};

}  // namespace lumisto::testing
