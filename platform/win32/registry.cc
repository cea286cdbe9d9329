#include "platform/win32/registry.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace lumisto::platform {

namespace {

// A value that changes size between the size query and the read is read
// again; a value that keeps changing is given up.
constexpr int kReadAttempts = 4;

// The registry's limit on the length of a value's name, in characters.
constexpr size_t kMaxValueNameUnits = 16383;

LSTATUS ReadValue(HKEY key, const wchar_t* name, DWORD* type, std::vector<uint8_t>* data) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    DWORD size = 0;
    LSTATUS r = ::RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    if (r != ERROR_SUCCESS) return r;
    data->assign(size, 0);
    r = ::RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
    if (r == ERROR_MORE_DATA) continue;
    if (r != ERROR_SUCCESS) return r;
    data->resize(size);
    return ERROR_SUCCESS;
  }
  return ERROR_MORE_DATA;
}

// Every value of `key`, by lower-cased name (in UTF-8), as text.
LSTATUS Snapshot(HKEY key, std::map<std::string, std::string>* values) {
  // Room for the longest name a value may have, so that no name is too
  // long for it whatever is added while the key is read.
  std::vector<wchar_t> name(kMaxValueNameUnits + 1);
  std::vector<uint8_t> data;
  for (DWORD i = 0;; ++i) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    LSTATUS r =
        ::RegEnumValueW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
    DWORD type = REG_NONE;
    r = ReadValue(key, name.data(), &type, &data);
    // A value removed since it was enumerated is simply not there.
    if (r == ERROR_FILE_NOT_FOUND) continue;
    if (r != ERROR_SUCCESS) return r;
    (*values)[LowerRegistryName(WideToUtf8(std::wstring_view(name.data(), nameLength)))] =
        RegistryDataAsText(type, data.data(), data.size());
  }
}

}  // namespace

std::string RegistryDataAsText(uint32_t type, const uint8_t* data, size_t size) {
  auto number = [&](size_t bytes, bool bigEndian) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
      size_t at = bigEndian ? i : bytes - 1 - i;
      value = (value << 8) | data[at];
    }
    return std::to_string(value);
  };
  switch (type) {
    case REG_DWORD:
      if (size == 4) return number(4, false);
      break;
    case REG_DWORD_BIG_ENDIAN:
      if (size == 4) return number(4, true);
      break;
    case REG_QWORD:
      if (size == 8) return number(8, false);
      break;
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ: {
      // UTF-16 units, as the wide calls give them; an odd last byte is no
      // whole unit.
      std::wstring text(size / sizeof(wchar_t), L'\0');
      if (!text.empty()) std::memcpy(text.data(), data, text.size() * sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      return WideToUtf8(text);
    }
    default:
      break;
  }
  return std::string(reinterpret_cast<const char*>(data), size);
}

long Win32Registry::OpenKey(const char* subKey, uint32_t access,
                            std::unique_ptr<RegistryKey>* key) {
  if (subKey == nullptr || key == nullptr) return ERROR_INVALID_PARAMETER;
  if ((access & ~static_cast<uint32_t>(kKeyRead)) != 0) return kRegAccessDenied;
  HKEY opened;
  LSTATUS r = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Utf8ToWide(subKey).c_str(), 0,
                              access | KEY_WOW64_64KEY, &opened);
  if (r != ERROR_SUCCESS) return r;
  auto snapshot = std::make_unique<SnapshotRegistryKey>();
  r = Snapshot(opened, &snapshot->values);
  ::RegCloseKey(opened);
  if (r != ERROR_SUCCESS) return r;
  *key = std::move(snapshot);
  return kRegSuccess;
}

long Win32Registry::QueryValue(RegistryKey& key, const char* valueName, uint8_t* data,
                               uint32_t* size) {
  return QueryKeyValue(static_cast<SnapshotRegistryKey&>(key), valueName, data, size);
}

}  // namespace lumisto::platform
