// The registry: the few settings that do not come from the agent's files.
//
// Shaped like the two calls the service host makes: open a key under the
// local machine's root, then query a value's data, first for its size and
// then into a buffer of that size.
//
// Each system has its own: the real registry on Windows, a text file
// standing for the agent's one key elsewhere (platform/posix/registry.h).
// Value names compare without regard to letter case.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace lumisto::platform {

// Results, as the platform numbers them.
enum RegistryResult : long {
  kRegSuccess = 0,
  kRegFileNotFound = 2,
  kRegAccessDenied = 5,
  kRegMoreData = 234,
};

// Access rights a caller may ask for. Only reading is offered.
enum RegistryAccess : uint32_t {
  kKeyQueryValue = 0x0001,
  kKeyRead = 0x20019,
};

// An open key, owned by whoever opened it; each registry hands out its own
// kind and is given back only its own.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens `subKey` under the local machine's root for `access`.
  virtual long OpenKey(const char* subKey, uint32_t access, std::unique_ptr<RegistryKey>* key) = 0;
  // With `data` null: stores the value's size in `*size`. Otherwise copies the
  // value into `data`, which offers `*size` bytes, and stores the size copied;
  // kRegMoreData when the buffer is too small. Text values carry their NUL.
  virtual long QueryValue(RegistryKey& key, const char* valueName, uint8_t* data,
                          uint32_t* size) = 0;
};

// An open key that holds a copy of its values taken when it was opened, for
// the registries that read all values at once.
class SnapshotRegistryKey : public RegistryKey {
 public:
  // Values by lower-cased name (LowerRegistryName).
  std::map<std::string, std::string> values;
};

// The form a name is kept and looked up under: ASCII letters in lower case,
// as registry names compare without regard to letter case.
std::string LowerRegistryName(std::string name);

// QueryValue over an open key's snapshot, for every Registry that keeps one.
long QueryKeyValue(const SnapshotRegistryKey& key, const char* valueName, uint8_t* data,
                   uint32_t* size);

}  // namespace lumisto::platform
