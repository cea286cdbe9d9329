// The registry of this system: a text file standing for the agent's one key
// (any other key is missing).
//
//   # comment                       lines whose first non-blank is '#'
//   Name=Value                      one value a line; the value is the rest
//                                   of the line as it stands
//
// Names compare without regard to letter case. Blank lines and lines without
// '=' are passed over. A missing file is a missing key. The file is only
// read, and only a reader's access is granted.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/registry.h"

namespace lumisto::platform {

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

}  // namespace lumisto::platform
