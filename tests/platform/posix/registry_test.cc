#include "platform/posix/registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace lumisto::platform {
namespace {

constexpr const char* kKey = "SOFTWARE\\KORVANE\\KORVANE Lumisto\\";

// The value as the agent's readers take it: up to the first NUL.
bool Read(Registry& registry, const char* name, std::string* value) {
  std::unique_ptr<RegistryKey> key;
  if (registry.OpenKey(kKey, kKeyRead, &key) != kRegSuccess) return false;
  uint32_t size = 0;
  if (registry.QueryValue(*key, name, nullptr, &size) != kRegSuccess) return false;
  std::vector<uint8_t> data(size);
  if (registry.QueryValue(*key, name, data.data(), &size) != kRegSuccess) return false;
  value->assign(reinterpret_cast<const char*>(data.data()));
  return true;
}

class FileRegistryTest : public ::testing::Test {
 protected:
  std::string path_ = ::testing::TempDir() + "lumisto_registry_test.reg";
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  void TearDown() override { std::remove(path_.c_str()); }
};

TEST_F(FileRegistryTest, ParsesNamesWithoutCaseAndValuesAsTheyStand) {
  Write(
      "# comment\n\n   # indented comment\ninstalldir=/srv/agent dir \nAGENTPORT= 8080x\r\n"
      "garbage line without equals\n=novalue\nSleepOnBoot=3\n");
  FileRegistry registry(path_, kKey);
  std::string value;
  ASSERT_TRUE(Read(registry, "InstallDir", &value));
  EXPECT_EQ(value, "/srv/agent dir ");
  ASSERT_TRUE(Read(registry, "AgentPort", &value));
  EXPECT_EQ(value, " 8080x");
  ASSERT_TRUE(Read(registry, "sleeponboot", &value));
  EXPECT_EQ(value, "3");
  EXPECT_FALSE(Read(registry, "", &value));
}

// Editors on some systems begin a UTF-8 file with a byte-order mark: it is
// not part of the first name. Only at the very start of the file.
TEST_F(FileRegistryTest, ByteOrderMarkAtTheStartIsPassedOver) {
  Write(
      "\xEF\xBB\xBFInstallDir=/srv/agent\n\xEF\xBB\xBF"
      "AgentPort=8080\n");
  FileRegistry registry(path_, kKey);
  std::string value;
  ASSERT_TRUE(Read(registry, "InstallDir", &value));
  EXPECT_EQ(value, "/srv/agent");
  EXPECT_FALSE(Read(registry, "AgentPort", &value));
}

TEST_F(FileRegistryTest, MissingFileIsMissingKey) {
  FileRegistry registry(path_ + ".absent", kKey);
  std::string value;
  EXPECT_FALSE(Read(registry, "InstallDir", &value));
}

TEST_F(FileRegistryTest, GarbageNeverCrashes) {
  std::string garbage;
  for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  Write(garbage);
  FileRegistry registry(path_, kKey);
  std::string value;
  (void)Read(registry, "InstallDir", &value);
  (void)Read(registry, "AgentPort", &value);
}

TEST_F(FileRegistryTest, RefusesWriteAccessAndOtherKeys) {
  Write("InstallDir=/x\n");
  FileRegistry registry(path_, kKey);
  std::unique_ptr<RegistryKey> key;
  EXPECT_EQ(registry.OpenKey(kKey, 0xF003F, &key), kRegAccessDenied);
  EXPECT_EQ(registry.OpenKey("SOFTWARE\\Other\\", kKeyRead, &key), kRegFileNotFound);
  EXPECT_EQ(registry.OpenKey("software\\korvane\\korvane lumisto\\", kKeyRead, &key), kRegSuccess);
}

}  // namespace
}  // namespace lumisto::platform
