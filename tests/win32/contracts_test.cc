// The registry contract (tests/contracts/) on the Windows registry. The
// other contracts run on the Windows implementations through
// tests/platform/system_contracts_test.cc, which takes them from
// MakePlatform(); the registry's needs a harness that writes the real
// registry.
#include <map>
#include <string>
#include <vector>

#include "platform/win32/registry.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"
#include "tests/contracts/registry_contract.h"

namespace lumisto::testing {
namespace {

// The agent's own key, in the 64-bit view. What it held before the harness
// came (the settings run-win32-tests writes, or a real installation's) is
// put back when the harness goes.
class Win32RegistryHarness {
 public:
  Win32RegistryHarness() {
    HKEY key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kContractRegistryKey, 0, KEY_READ | KEY_WOW64_64KEY,
                        &key) != ERROR_SUCCESS)
      return;
    hadKey_ = true;
    char name[16384];
    std::vector<BYTE> data;
    for (DWORD i = 0;; ++i) {
      DWORD nameLength = sizeof name, type = 0, size = 0;
      if (::RegEnumValueA(key, i, name, &nameLength, nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS)
        break;
      data.resize(size);
      if (::RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        continue;
      saved_.push_back({std::string(name, nameLength), type, {data.begin(), data.begin() + size}});
    }
    ::RegCloseKey(key);
  }
  ~Win32RegistryHarness() {
    RemoveKey();
    if (hadKey_) Write(saved_);
  }

  platform::Registry& registry() { return win32_; }
  // The texts in UTF-8, as the registry hands them to the agent; written
  // with the wide call, as UTF-16.
  void SetValues(const std::map<std::string, std::string>& values) {
    RemoveKey();
    HKEY key;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kContractRegistryKey, 0, nullptr, 0,
                          KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
      ADD_FAILURE() << "the agent's key cannot be written";
      return;
    }
    for (const auto& [name, text] : values) {
      const std::wstring wide = platform::Utf8ToWide(text);
      ::RegSetValueExW(key, platform::Utf8ToWide(name).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(wide.c_str()),
                       static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    }
    ::RegCloseKey(key);
  }
  void RemoveKey() {
    ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kContractRegistryKey, KEY_WOW64_64KEY, 0);
  }

 private:
  struct Value {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
  };
  static void Write(const std::vector<Value>& values) {
    HKEY key;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kContractRegistryKey, 0, nullptr, 0,
                          KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
      ADD_FAILURE() << "the agent's key cannot be written";
      return;
    }
    for (const Value& v : values)
      ::RegSetValueExA(key, v.name.c_str(), 0, v.type, v.data.data(),
                       static_cast<DWORD>(v.data.size()));
    ::RegCloseKey(key);
  }

  platform::Win32Registry win32_;
  bool hadKey_ = false;
  std::vector<Value> saved_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, RegistryContract, Win32RegistryHarness);

}  // namespace
}  // namespace lumisto::testing
