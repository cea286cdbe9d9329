#include "platform/posix/registry.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace lumisto::platform {

FileRegistry::FileRegistry(std::string path, std::string keyName)
    : path_(std::move(path)), keyName_(std::move(keyName)) {}

std::map<std::string, std::string> FileRegistry::Parse(const std::string& text) {
  std::map<std::string, std::string> values;
  // A UTF-8 byte-order mark, as some editors write, is not part of the
  // first line's name.
  static const char kByteOrderMark[] = "\xEF\xBB\xBF";
  const size_t skip = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
  std::istringstream in(text.substr(skip));
  std::string line;
  while (std::getline(in, line)) {
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    // The name is trimmed of blanks; the value is kept exactly as written,
    // less the carriage return of a CR LF line end.
    size_t b = name.find_first_not_of(" \t");
    size_t e = name.find_last_not_of(" \t");
    if (b == std::string::npos) continue;
    name = name.substr(b, e - b + 1);
    std::string value = line.substr(eq + 1);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    values[LowerRegistryName(name)] = value;
  }
  return values;
}

long FileRegistry::OpenKey(const char* subKey, uint32_t access, std::unique_ptr<RegistryKey>* key) {
  if (subKey == nullptr || key == nullptr) return kRegFileNotFound;
  if ((access & ~static_cast<uint32_t>(kKeyRead)) != 0) return kRegAccessDenied;
  if (LowerRegistryName(subKey) != LowerRegistryName(keyName_)) return kRegFileNotFound;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return kRegFileNotFound;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return kRegFileNotFound;
  auto opened = std::make_unique<SnapshotRegistryKey>();
  opened->values = Parse(text.str());
  *key = std::move(opened);
  return kRegSuccess;
}

long FileRegistry::QueryValue(RegistryKey& key, const char* valueName, uint8_t* data,
                              uint32_t* size) {
  return QueryKeyValue(static_cast<SnapshotRegistryKey&>(key), valueName, data, size);
}

}  // namespace lumisto::platform
