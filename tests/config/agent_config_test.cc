#include "config/agent_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

using Values = CAgentConfig::Values;

Values ValuesOf(const CAgentConfig& config) {
  Values v;
  v.domInterval = config.GetDOMInterval();
  v.expInterval = config.GetEXPInterval();
  v.mapInterval = config.GetMAPInterval();
  v.dcqInterval = config.GetDCQInterval();
  v.dolIgnore = config.GetDOLIgnore();
  v.ipcLifetime = config.GetIPCLifetime();
  v.mapLifetime = config.GetMAPLifetime();
  v.domMode = config.GetDOMMode();
  return v;
}

void ExpectValues(const CAgentConfig& config, const Values& expected) {
  Values got = ValuesOf(config);
  EXPECT_EQ(got.domInterval, expected.domInterval);
  EXPECT_EQ(got.expInterval, expected.expInterval);
  EXPECT_EQ(got.mapInterval, expected.mapInterval);
  EXPECT_EQ(got.dcqInterval, expected.dcqInterval);
  EXPECT_EQ(got.dolIgnore, expected.dolIgnore);
  EXPECT_EQ(got.ipcLifetime, expected.ipcLifetime);
  EXPECT_EQ(got.mapLifetime, expected.mapLifetime);
  EXPECT_EQ(got.domMode, expected.domMode);
}

// A file of the eight pairs in order, with `changes` replacing values.
std::string ConfigText(const std::map<std::string, std::string>& changes = {}) {
  const std::pair<const char*, const char*> pairs[] = {
      {"DOMInterval", "7200"}, {"EXPInterval", "3600"},    {"MAPInterval", "120"},
      {"DCQInterval", "15"},   {"DOLIgnore", "FALSE"},     {"IPCLifetime", "7200"},
      {"MAPLifetime", "3600"}, {"DOMMode", "\"trusted\""},
  };
  std::string text = "# agent configuration\n";
  for (const auto& [key, value] : pairs) {
    auto changed = changes.find(key);
    text += std::string(key) + " " + (changed != changes.end() ? changed->second : value) + "\n";
  }
  return text;
}

Values FileValues() {
  Values v;
  v.domInterval = 7200;
  v.expInterval = 3600;
  v.mapInterval = 120;
  v.dcqInterval = 15;
  v.dolIgnore = false;
  v.ipcLifetime = 7200;
  v.mapLifetime = 3600;
  v.domMode = 1;
  return v;
}

class AgentConfigTest : public ::testing::Test {
 protected:
  bool LoadText(const std::string& text) { return config_.Load(dir_.Write("config.conf", text)); }

  testing::TempDir dir_;
  CAgentConfig config_;
};

TEST_F(AgentConfigTest, DefaultsBeforeLoading) { ExpectValues(config_, Values{}); }

TEST_F(AgentConfigTest, AllPairsInOrder) {
  EXPECT_TRUE(LoadText(ConfigText()));
  ExpectValues(config_, FileValues());
}

TEST_F(AgentConfigTest, ValuesAreBounded) {
  struct Case {
    const char* key;
    const char* value;
    int32_t expected;
    int32_t (CAgentConfig::*get)() const;
  };
  const Case cases[] = {
      {"DOMInterval", "60", 3600, &CAgentConfig::GetDOMInterval},
      {"DOMInterval", "0", 0, &CAgentConfig::GetDOMInterval},
      {"DOMInterval", "-5", 3600, &CAgentConfig::GetDOMInterval},
      {"DOMInterval", "10000000", 10000000, &CAgentConfig::GetDOMInterval},
      {"EXPInterval", "100", 1800, &CAgentConfig::GetEXPInterval},
      {"EXPInterval", "0", 0, &CAgentConfig::GetEXPInterval},
      {"EXPInterval", "2147483647", 2147483647, &CAgentConfig::GetEXPInterval},
      {"MAPInterval", "0", 30, &CAgentConfig::GetMAPInterval},
      {"MAPInterval", "-1", 30, &CAgentConfig::GetMAPInterval},
      {"MAPInterval", "30", 30, &CAgentConfig::GetMAPInterval},
      {"MAPInterval", "3600", 3600, &CAgentConfig::GetMAPInterval},
      {"MAPInterval", "10000", 3600, &CAgentConfig::GetMAPInterval},
      {"DCQInterval", "2", 5, &CAgentConfig::GetDCQInterval},
      {"DCQInterval", "0", 0, &CAgentConfig::GetDCQInterval},
      {"DCQInterval", "-3", 5, &CAgentConfig::GetDCQInterval},
      {"DCQInterval", "90", 90, &CAgentConfig::GetDCQInterval},
      {"DCQInterval", "120", 90, &CAgentConfig::GetDCQInterval},
      {"IPCLifetime", "100", 3600, &CAgentConfig::GetIPCLifetime},
      {"IPCLifetime", "0", 0, &CAgentConfig::GetIPCLifetime},
      {"IPCLifetime", "99999999999", 2147483647, &CAgentConfig::GetIPCLifetime},
      {"MAPLifetime", "100", 1800, &CAgentConfig::GetMAPLifetime},
      {"MAPLifetime", "0", 0, &CAgentConfig::GetMAPLifetime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    CAgentConfig config;
    ASSERT_TRUE(config.Load(dir_.Write("config.conf", ConfigText({{c.key, c.value}}))));
    EXPECT_EQ((config.*c.get)(), c.expected);
  }
}

TEST_F(AgentConfigTest, BooleanAndModeWords) {
  struct Case {
    const char* key;
    const char* value;
    bool dolIgnore;
    int domMode;
  };
  const Case cases[] = {
      {"DOLIgnore", "TRUE", true, 1},        {"DOLIgnore", "true", false, 1},
      {"DOLIgnore", "1", false, 1},          {"DOMMode", "trusted", false, 1},
      {"DOMMode", "Trusted", false, 0},      {"DOMMode", "browser", false, 0},
      {"DOMMode", "\"trusted \"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    CAgentConfig config;
    EXPECT_TRUE(config.Load(dir_.Write("config.conf", ConfigText({{c.key, c.value}}))));
    EXPECT_EQ(config.GetDOLIgnore(), c.dolIgnore);
    EXPECT_EQ(config.GetDOMMode(), c.domMode);
  }
}

TEST_F(AgentConfigTest, PairsOutOfOrderLeaveEverythingAtDefaults) {
  std::string text =
      "EXPInterval 3600\nDOMInterval 7200\nMAPInterval 120\nDCQInterval 15\n"
      "DOLIgnore FALSE\nIPCLifetime 7200\nMAPLifetime 3600\nDOMMode trusted\n";
  EXPECT_FALSE(LoadText(text));
  // DOMMode was compared with "3600", the token after the wrong keyword.
  ExpectValues(config_, Values{});
}

TEST_F(AgentConfigTest, FileThatStopsAfterDOLIgnore) {
  EXPECT_FALSE(
      LoadText("DOMInterval 7200\nEXPInterval 3600\nMAPInterval 120\n"
               "DCQInterval 15\nDOLIgnore FALSE\n"));
  Values expected = FileValues();
  expected.ipcLifetime = 86400;
  expected.mapLifetime = 0;
  expected.domMode = 0;
  ExpectValues(config_, expected);
}

TEST_F(AgentConfigTest, ValueThatDoesNotReadStopsTheChain) {
  // "abc" stays the next token, so DOMMode is compared with it.
  std::string text = ConfigText({{"MAPInterval", "abc"}});
  EXPECT_FALSE(LoadText(text));
  Values expected;
  expected.domInterval = 7200;
  expected.expInterval = 3600;
  ExpectValues(config_, expected);
}

TEST_F(AgentConfigTest, DOMModeRightAfterTheFailureIsStillRead) {
  EXPECT_FALSE(LoadText("DOMInterval 7200\nDOMMode trusted\n"));
  // The chain consumed "DOMMode" as the wrong keyword for EXPInterval.
  EXPECT_EQ(config_.GetDOMMode(), 0);
  EXPECT_FALSE(LoadText("DOMInterval 7200 EXPInterval\nDOMMode trusted\n"));
  // EXPInterval matched, "DOMMode" is no number and stays next.
  EXPECT_EQ(config_.GetDOMMode(), 1);
}

TEST_F(AgentConfigTest, MissingDOMModeDoesNotFailTheLoad) {
  std::string text = ConfigText();
  text = text.substr(0, text.find("DOMMode"));
  EXPECT_TRUE(LoadText(text));
  EXPECT_EQ(config_.GetDOMMode(), 0);
}

TEST_F(AgentConfigTest, LastLineWithoutLineFeedIsNotRead) {
  std::string text = ConfigText();
  text.pop_back();
  EXPECT_TRUE(LoadText(text));
  EXPECT_EQ(config_.GetDOMMode(), 0);
}

TEST_F(AgentConfigTest, KeywordsAndValuesMayShareOrSplitLines) {
  EXPECT_TRUE(LoadText(
      "DOMInterval 0 EXPInterval 0 MAPInterval\n30\r\nDCQInterval # poll\n 5 DOLIgnore\t\"TRUE\"\n"
      "IPCLifetime 0 MAPLifetime 0 DOMMode trusted # the rest is never read\ngarbage\n"));
  Values expected{0, 0, 30, 5, true, 0, 0, 1};
  ExpectValues(config_, expected);
}

TEST_F(AgentConfigTest, MissingFileOrEmptyPathChangesNothing) {
  ASSERT_TRUE(LoadText(ConfigText()));
  EXPECT_FALSE(config_.Load(dir_.PathOf("missing.conf")));
  EXPECT_FALSE(config_.Load(""));
  ExpectValues(config_, FileValues());
}

TEST_F(AgentConfigTest, InstallDir) {
  EXPECT_EQ(config_.GetInstallDir(nullptr, 0), 1u);
  config_.SetInstallDir("/opt/korvane/lumisto");
  EXPECT_EQ(config_.GetInstallDir(nullptr, 0), 21u);
  char small[5] = "????";
  EXPECT_EQ(config_.GetInstallDir(small, sizeof small), 21u);
  EXPECT_STREQ(small, "/opt");
  std::vector<char> exact(21, '?');
  config_.GetInstallDir(exact.data(), exact.size());
  EXPECT_STREQ(exact.data(), "/opt/korvane/lumisto");
  EXPECT_EQ(config_.InstallDir(), "/opt/korvane/lumisto");

  config_.SetInstallDir(std::string(2000, 'd'));
  EXPECT_EQ(config_.GetInstallDir(nullptr, 0), 1024u);
  EXPECT_EQ(config_.InstallDir(), std::string(1023, 'd'));
}

TEST_F(AgentConfigTest, SetForTestTakesValuesAsGiven) {
  Values v{1, 2, 3, 1, false, 1, 2, 1};
  config_.SetForTest(v);
  ExpectValues(config_, v);
}

TEST_F(AgentConfigTest, ExampleInstallationLoads) {
  CAgentConfig config;
  EXPECT_TRUE(config.Load(std::string(LUMISTO_SOURCE_DIR) + "/example/etc/config.conf"));
  EXPECT_EQ(config.GetDOMInterval(), 0);
  EXPECT_EQ(config.GetDCQInterval(), 5);
  EXPECT_EQ(config.GetMAPInterval(), 30);
  EXPECT_EQ(config.GetIPCLifetime(), 3600);
  EXPECT_EQ(config.GetDOMMode(), 0);
}

TEST(AgentConfigConcurrency, LockIsFreeAfterAFailedLoad) {
  CAgentConfig config;
  config.SetInstallDir("/opt/lumisto");
  EXPECT_FALSE(config.Load("/nonexistent/lumisto/config.conf"));
  // Would block for ever if the failed load had kept the lock.
  size_t needed = 0;
  std::thread other([&] { needed = config.GetInstallDir(nullptr, 0); });
  other.join();
  EXPECT_EQ(needed, 13u);
}

TEST(AgentConfigConcurrency, InstallDirReadWhileSet) {
  CAgentConfig config;
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      char buffer[64];
      for (int i = 0; i < 2000; ++i) {
        config.GetInstallDir(buffer, sizeof buffer);
        std::string dir = buffer;
        ASSERT_TRUE(dir.empty() || dir == "/a/b" || dir == "/c/d/e") << dir;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) config.SetInstallDir(i % 2 ? "/a/b" : "/c/d/e");
  for (auto& r : readers) r.join();
}

}  // namespace
}  // namespace lumisto
