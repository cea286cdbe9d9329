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

}  // namespace
}  // namespace lumisto
