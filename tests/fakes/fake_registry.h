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
  // Without any value set the key is missing.
  void Set(const std::string& name, const std::string& value) {
    present_ = true;
    values_[platform::LowerRegistryName(name)] = value;
  }
  void Remove(const std::string& name) { values_.erase(platform::LowerRegistryName(name)); }
  void SetKeyPresent(bool present) { present_ = present; }
  uint32_t lastAccess() const { return lastAccess_; }

  long OpenKey(const char* subKey, uint32_t access,
               std::unique_ptr<platform::RegistryKey>* key) override;
  long QueryValue(platform::RegistryKey& key, const char* valueName, uint8_t* data,
                  uint32_t* size) override;

 private:
  bool present_ = false;
  uint32_t lastAccess_ = 0;
  std::map<std::string, std::string> values_;
};

}  // namespace lumisto::testing
