// The Windows registry, read only, under HKEY_LOCAL_MACHINE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/registry.h"

namespace lumisto::platform {

// OpenKey opens the key with RegOpenKeyExW for the access asked (reading
// only: kKeyRead or kKeyQueryValue; anything more is refused with
// kRegAccessDenied before the registry is asked) in the 64-bit view
// (KEY_WOW64_64KEY), reads every value of it with RegEnumValueW and
// RegQueryValueExW into a SnapshotRegistryKey, and closes it again: an open
// key holds no handle. Key names, value names and texts cross in UTF-8, the
// agent's own (platform/win32/wide_text.h), whatever the code page.
// QueryValue takes only the keys this registry opened.
// Results are the registry's own (2 for a missing key, 5 for a key the
// service's account may not read).
//
// Values are kept as the agent reads them, as text (RegistryDataAsText), so
// a port written as a REG_DWORD reads as the number it holds. Thread-safe;
// holds no state.
class Win32Registry : public Registry {
 public:
  long OpenKey(const char* subKey, uint32_t access, std::unique_ptr<RegistryKey>* key) override;
  long QueryValue(RegistryKey& key, const char* valueName, uint8_t* data, uint32_t* size) override;
};

// The text a value of registry type `type` (REG_*) reads as:
//  - REG_DWORD, REG_DWORD_BIG_ENDIAN and REG_QWORD of their exact sizes:
//    the unsigned number in decimal ("10240"), which the agent's number
//    reader takes; a DWORD of 0xFFFFFFFF reads as -1 there, as the text
//    "-1" would.
//  - REG_SZ, REG_EXPAND_SZ (not expanded) and REG_MULTI_SZ, whose data the
//    wide calls give as UTF-16: the text in UTF-8, less its trailing NULs
//    (a REG_MULTI_SZ then reads as its first string).
//  - anything else: the data as it stands.
std::string RegistryDataAsText(uint32_t type, const uint8_t* data, size_t size);

}  // namespace lumisto::platform
