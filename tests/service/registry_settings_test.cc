#include "service/registry_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/fakes/fake_registry.h"

namespace lumisto {
namespace {

TEST(ParseRegistryNumber, ConvertsLikeTheStartUpExpects) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {" 8080x", 8080},
      {"abc", 0},
      {"", 0},
      {"  -20", -20},
      {"+7", 7},
      {"\t\n 15", 15},
      {"-", 0},
      {"12 34", 12},
      {"0x10", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"4294967296", 0},  // wraps, never traps
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRegistryNumber(c.text), c.value) << c.text;
}

TEST(RegistryReaders, ReadValuesAsText) {
  testing::FakeRegistry registry;
  registry.Set("InstallDir", "/opt/lumisto");
  registry.Set("AgentPort", " 8080x");
  registry.Set("SleepOnBoot", "letters");
  std::string dir;
  int32_t port = -1, sleep = -1;
  ASSERT_TRUE(ReadInstallDir(registry, &dir));
  EXPECT_EQ(dir, "/opt/lumisto");
  ASSERT_TRUE(ReadAgentPort(registry, &port));
  EXPECT_EQ(port, 8080);
  ASSERT_TRUE(ReadSleepOnBoot(registry, &sleep));  // letters read as 0, still true
  EXPECT_EQ(sleep, 0);
  // Readers ask for read access only.
  EXPECT_EQ(registry.lastAccess(), platform::kKeyRead);
}

TEST(RegistryReaders, MissingKeyOrValueLeavesTargetsUntouched) {
  testing::FakeRegistry registry;  // no key at all
  std::string dir = "unchanged";
  int32_t port = 77, sleep = 78;
  EXPECT_FALSE(ReadInstallDir(registry, &dir));
  EXPECT_FALSE(ReadAgentPort(registry, &port));
  EXPECT_FALSE(ReadSleepOnBoot(registry, &sleep));
  EXPECT_EQ(dir, "unchanged");
  EXPECT_EQ(port, 77);
  EXPECT_EQ(sleep, 78);

  registry.Set("InstallDir", "/x");  // key present, the numbers absent
  EXPECT_FALSE(ReadAgentPort(registry, &port));
  EXPECT_EQ(port, 77);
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
  platform::FileRegistry registry(path_, kAgentRegistryKey);
  std::string dir;
  int32_t port = 0, sleep = 0;
  ASSERT_TRUE(ReadInstallDir(registry, &dir));
  EXPECT_EQ(dir, "/srv/agent dir ");
  ASSERT_TRUE(ReadAgentPort(registry, &port));
  EXPECT_EQ(port, 8080);
  ASSERT_TRUE(ReadSleepOnBoot(registry, &sleep));
  EXPECT_EQ(sleep, 3);
}

TEST_F(FileRegistryTest, MissingFileIsMissingKey) {
  platform::FileRegistry registry(path_ + ".absent", kAgentRegistryKey);
  std::string dir;
  EXPECT_FALSE(ReadInstallDir(registry, &dir));
}

TEST_F(FileRegistryTest, GarbageNeverCrashes) {
  std::string garbage;
  for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  Write(garbage);
  platform::FileRegistry registry(path_, kAgentRegistryKey);
  std::string dir;
  int32_t port = 0;
  (void)ReadInstallDir(registry, &dir);
  (void)ReadAgentPort(registry, &port);
}

TEST_F(FileRegistryTest, RefusesWriteAccessAndOtherKeys) {
  Write("InstallDir=/x\n");
  platform::FileRegistry registry(path_, kAgentRegistryKey);
  std::unique_ptr<platform::RegistryKey> key;
  EXPECT_EQ(registry.OpenKey(kAgentRegistryKey, 0xF003F, &key), platform::kRegAccessDenied);
  EXPECT_EQ(registry.OpenKey("SOFTWARE\\Other\\", platform::kKeyRead, &key),
            platform::kRegFileNotFound);
  EXPECT_EQ(registry.OpenKey("software\\korvane\\korvane lumisto\\", platform::kKeyRead, &key),
            platform::kRegSuccess);
}

}  // namespace
}  // namespace lumisto
