#include "platform/registry.h"

#include <cstring>

namespace lumisto::platform {

std::string LowerRegistryName(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

long QueryKeyValue(const SnapshotRegistryKey& key, const char* valueName, uint8_t* data,
                   uint32_t* size) {
  if (valueName == nullptr || size == nullptr) return kRegFileNotFound;
  auto it = key.values.find(LowerRegistryName(valueName));
  if (it == key.values.end()) return kRegFileNotFound;
  const std::string& value = it->second;
  uint32_t needed = static_cast<uint32_t>(value.size() + 1);
  if (data == nullptr) {
    *size = needed;
    return kRegSuccess;
  }
  if (*size < needed) {
    *size = needed;
    return kRegMoreData;
  }
  std::memcpy(data, value.c_str(), needed);
  *size = needed;
  return kRegSuccess;
}

}  // namespace lumisto::platform
