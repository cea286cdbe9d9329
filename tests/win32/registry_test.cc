// The registry, read through the agent's own readers
// (service/registry_settings.h), as start-up reads it.
#include "platform/win32/registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/windows_api.h"
#include "service/registry_settings.h"

namespace lumisto {
namespace {

// The agent's values as run-win32-tests writes them with `wine reg add`
// before the tests run: the administrator's way, into the 64-bit view.
TEST(Win32RegistryWrittenByRegAdd, AgentSettingsReadBack) {
  platform::Win32Registry registry;
  std::string installDir;
  ASSERT_TRUE(ReadInstallDir(registry, &installDir)) << "run through tests/win32/run-win32-tests";
  EXPECT_EQ(installDir, "C:\\Program Files\\KORVANE\\KORVANE Lumisto");
  int32_t port = 0;
  ASSERT_TRUE(ReadAgentPort(registry, &port));  // a REG_DWORD
  EXPECT_EQ(port, 10241);
  int32_t sleep = -1;
  ASSERT_TRUE(ReadSleepOnBoot(registry, &sleep));  // the text " 8080x"
  EXPECT_EQ(sleep, 8080);
  std::string allowed;
  ASSERT_TRUE(ReadRegistryText(registry, "AllowedServers", &allowed));
  EXPECT_EQ(allowed, "10.1.0.0/16, 192.168.1.2");
}

// A scratch key of the test's own, written with the registry calls and
// removed afterwards, so that each case sets exactly the type and bytes it
// is about.
class Win32RegistryValues : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "SOFTWARE\\KORVANE\\Lumisto Registry Test\\";

  void SetUp() override {
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0,
                                KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (key_ != nullptr) ::RegCloseKey(key_);
    ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, 0);
  }

  void Set(const char* name, DWORD type, const std::string& bytes) {
    ASSERT_EQ(::RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                               static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }

  // The value as the agent reads it: false when it cannot.
  bool Read(const char* name, std::string* text) {
    std::unique_ptr<platform::RegistryKey> key;
    if (registry_.OpenKey(kKey, platform::kKeyRead, &key) != platform::kRegSuccess) return false;
    uint32_t size = 0;
    if (registry_.QueryValue(*key, name, nullptr, &size) != platform::kRegSuccess) return false;
    std::vector<uint8_t> data(size);
    if (registry_.QueryValue(*key, name, data.data(), &size) != platform::kRegSuccess) return false;
    // As ReadRegistryText takes it: up to the first NUL.
    size_t length = 0;
    while (length < size && data[length] != 0) ++length;
    text->assign(reinterpret_cast<const char*>(data.data()), length);
    return true;
  }

  platform::Win32Registry registry_;
  HKEY key_ = nullptr;
};

TEST_F(Win32RegistryValues, EveryTypeReadsAsTheAgentsText) {
  const struct {
    DWORD type;
    std::string bytes;
    std::string text;
  } cases[] = {
      {REG_SZ, std::string("C:\\KORVANE\0", 11), "C:\\KORVANE"},
      // Written without its NUL, as some tools do.
      {REG_SZ, "10240", "10240"},
      {REG_EXPAND_SZ, std::string("%SystemDrive%\\KORVANE\0", 22), "%SystemDrive%\\KORVANE"},
      {REG_MULTI_SZ, std::string("first\0second\0\0", 14), "first"},
      {REG_DWORD, std::string("\x00\x28\x00\x00", 4), "10240"},
      {REG_DWORD, std::string("\xff\xff\xff\xff", 4), "4294967295"},
      {REG_DWORD_BIG_ENDIAN, std::string("\x00\x00\x28\x00", 4), "10240"},
      {REG_QWORD, std::string("\x00\x28\x00\x00\x00\x00\x00\x00", 8), "10240"},
      // A number of the wrong size is no number: its bytes stand.
      {REG_DWORD, std::string("42", 2), "42"},
      {REG_BINARY, std::string("ab\0cd", 5), "ab"},
  };
  for (const auto& c : cases) {
    Set("Value", c.type, c.bytes);
    std::string text;
    ASSERT_TRUE(Read("Value", &text)) << c.type;
    EXPECT_EQ(text, c.text) << "type " << c.type;
  }
}

// Texts are read with the wide calls and handed on in UTF-8, names too,
// whatever the code page: a folder whose name the code page cannot hold is
// still the folder.
TEST_F(Win32RegistryValues, TextsAndNamesComeInUtf8) {
  const std::wstring folder = L"C:\\Program Files\\Soci\u00E9t\u00E9 \u5C71\u7530";
  ASSERT_EQ(::RegSetValueExW(key_, L"InstallDir", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const std::wstring name = L"Wert\u00C4";
  ASSERT_EQ(::RegSetValueExW(key_, name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(L"\u0141ukasz"), 7 * sizeof(wchar_t)),
            ERROR_SUCCESS);
  std::string text;
  ASSERT_TRUE(Read("InstallDir", &text));
  EXPECT_EQ(text, "C:\\Program Files\\Soci\xC3\xA9t\xC3\xA9 \xE5\xB1\xB1\xE7\x94\xB0");
  // Letter case of ASCII letters only is ignored, as the readers compare.
  ASSERT_TRUE(Read("wert\xC3\x84", &text));
  EXPECT_EQ(text, "\xC5\x81ukasz");
}

TEST_F(Win32RegistryValues, NumbersAsTheAgentsReadersTakeThem) {
  // A DWORD of all ones is -1 to the reader, as the text "-1" is.
  const struct {
    DWORD value;
    int32_t read;
  } cases[] = {{10240, 10240}, {0, 0}, {0xFFFFFFFF, -1}, {0x80000000, INT32_MIN}};
  for (const auto& c : cases) {
    Set("Value", REG_DWORD, std::string(reinterpret_cast<const char*>(&c.value), 4));
    std::string text;
    ASSERT_TRUE(Read("Value", &text));
    EXPECT_EQ(ParseRegistryNumber(text), c.read) << c.value;
  }
}

TEST_F(Win32RegistryValues, NamesCompareWithoutLetterCase) {
  Set("AgentPort", REG_SZ, "8080");
  std::string text;
  ASSERT_TRUE(Read("agentport", &text));
  EXPECT_EQ(text, "8080");
}

TEST_F(Win32RegistryValues, MissingValueOrKey) {
  Set("AgentPort", REG_SZ, "8080");
  std::string text;
  EXPECT_FALSE(Read("SleepOnBoot", &text));

  std::unique_ptr<platform::RegistryKey> key;
  EXPECT_EQ(registry_.OpenKey("SOFTWARE\\KORVANE\\No Such Key\\", platform::kKeyRead, &key),
            platform::kRegFileNotFound);
  EXPECT_EQ(key, nullptr);
}

TEST_F(Win32RegistryValues, OnlyReadingIsOffered) {
  std::unique_ptr<platform::RegistryKey> key;
  EXPECT_EQ(registry_.OpenKey(kKey, platform::kKeyRead | KEY_SET_VALUE, &key),
            platform::kRegAccessDenied);
  EXPECT_EQ(registry_.OpenKey(kKey, KEY_ALL_ACCESS, &key), platform::kRegAccessDenied);
  EXPECT_EQ(key, nullptr);
  // The narrowest right is enough to read every value.
  Set("AgentPort", REG_SZ, "8080");
  ASSERT_EQ(registry_.OpenKey(kKey, platform::kKeyQueryValue, &key), platform::kRegSuccess);
  uint32_t size = 0;
  EXPECT_EQ(registry_.QueryValue(*key, "AgentPort", nullptr, &size), platform::kRegSuccess);
  EXPECT_EQ(size, 5u);
}

TEST_F(Win32RegistryValues, AnOpenKeyKeepsTheValuesItWasOpenedWith) {
  Set("AgentPort", REG_SZ, "8080");
  std::unique_ptr<platform::RegistryKey> key;
  ASSERT_EQ(registry_.OpenKey(kKey, platform::kKeyRead, &key), platform::kRegSuccess);
  Set("AgentPort", REG_SZ, "a much longer value than before");
  uint32_t size = 0;
  ASSERT_EQ(registry_.QueryValue(*key, "AgentPort", nullptr, &size), platform::kRegSuccess);
  std::vector<uint8_t> data(size);
  ASSERT_EQ(registry_.QueryValue(*key, "AgentPort", data.data(), &size), platform::kRegSuccess);
  EXPECT_STREQ(reinterpret_cast<const char*>(data.data()), "8080");
}

}  // namespace
}  // namespace lumisto
