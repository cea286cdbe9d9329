// The registry: the few settings that do not come from the agent's files.
//
// Shaped like the two calls the service host makes: open a key under the
// local machine's root, then query a value's data, first for its size and
// then into a buffer of that size.
//
// Here the registry is a text file (FileRegistry below). It stands for the
// agent's one key; any other key is missing.
//
//   # comment                       lines whose first non-blank is '#'
//   Name=Value                      one value a line; the value is the rest
//                                   of the line as it stands
//
// Names compare without regard to letter case. Blank lines and lines without
// '=' are passed over. A missing file is a missing key.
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

class RegistryKey;  // an open key, owned by whoever opened it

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

// One open key: a snapshot of its values taken when it was opened.
class RegistryKey {
 public:
  // Values by lower-cased name (LowerRegistryName).
  std::map<std::string, std::string> values;
};

class FileRegistry : public Registry {
 public:
  // `path`: the registry file. `keyName`: the one key the file stands for.
  FileRegistry(std::string path, std::string keyName);

  long OpenKey(const char* subKey, uint32_t access, std::unique_ptr<RegistryKey>* key) override;
  long QueryValue(RegistryKey& key, const char* valueName, uint8_t* data, uint32_t* size) override;

  // Parses registry file text into lower-cased names and values.
  static std::map<std::string, std::string> Parse(const std::string& text);

 private:
  const std::string path_;
  const std::string keyName_;
};

// The form a name is kept and looked up under: ASCII letters in lower case,
// as registry names compare without regard to letter case.
std::string LowerRegistryName(std::string name);

// QueryValue over an open key's snapshot, for every Registry that keeps one.
long QueryKeyValue(const RegistryKey& key, const char* valueName, uint8_t* data, uint32_t* size);

}  // namespace lumisto::platform
