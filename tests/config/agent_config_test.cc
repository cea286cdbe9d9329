#include "config/agent_config.h"

#include <gtest/gtest.h>

#include <functional>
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

TEST_F(AgentConfigTest, BooleanAndModeWordsInAnyLetterCase) {
  struct Case {
    const char* key;
    const char* value;
    bool dolIgnore;
    int domMode;
    bool warned;  // a value the reader does not know
  };
  const Case cases[] = {
      {"DOLIgnore", "TRUE", true, 1, false},       {"DOLIgnore", "true", true, 1, false},
      {"DOLIgnore", "True", true, 1, false},       {"DOLIgnore", "false", false, 1, false},
      {"DOLIgnore", "1", false, 1, true},          {"DOMMode", "trusted", false, 1, false},
      {"DOMMode", "Trusted", false, 1, false},     {"DOMMode", "TRUSTED", false, 1, false},
      {"DOMMode", "browser", false, 0, false},     {"DOMMode", "Browser", false, 0, false},
      {"DOMMode", "\"trusted \"", false, 0, true}, {"DOMMode", "domains", false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    CAgentConfig config;
    LoadReport report;
    EXPECT_TRUE(config.Load(dir_.Write("config.conf", ConfigText({{c.key, c.value}})), &report));
    EXPECT_EQ(config.GetDOLIgnore(), c.dolIgnore);
    EXPECT_EQ(config.GetDOMMode(), c.domMode);
    EXPECT_EQ(report.Warnings(), c.warned ? 1 : 0);
  }
}

// Each problem as "E<line> text" or "W<line> text".
std::vector<std::string> ProblemsOf(const LoadReport& report) {
  std::vector<std::string> lines;
  for (const LoadProblem& p : report.Problems()) {
    lines.push_back((p.severity == LoadProblem::Severity::kError ? "E" : "W") +
                    std::to_string(p.line) + " " + p.text);
  }
  return lines;
}

// ConfigText() numbers its lines: the comment 1, DOMInterval 2 ... DOMMode 9.
TEST_F(AgentConfigTest, ProblemsNameTheirLineAndTheOtherPairsStillRead) {
  std::string full = ConfigText();
  struct Case {
    const char* name;
    std::string text;
    bool loads;
    std::vector<std::string> problems;                     // each the start of one, in order
    std::function<void(Values&)> change = [](Values&) {};  // from FileValues()
  };
  const Case cases[] = {
      {"pairs out of order are read",
       "EXPInterval 3600\nDOMInterval 7200\nMAPInterval 120\nDCQInterval 15\n"
       "DOLIgnore FALSE\nIPCLifetime 7200\nMAPLifetime 3600\nDOMMode trusted\n",
       true,
       {"W2 DOMInterval stands after EXPInterval"}},
      {"a value that does not read keeps its default",
       ConfigText({{"MAPInterval", "abc"}}),
       false,
       {"E4 expected a number after MAPInterval, found \"abc\""},
       [](Values& v) { v.mapInterval = Values{}.mapInterval; }},
      {"a misspelt keyword is named, and so is the missing one",
       "# agent configuration\nDOMinterval 0\n" + full.substr(full.find("EXPInterval")),
       false,
       {"W2 unknown keyword \"DOMinterval\" (did you mean DOMInterval?), passed over with its "
        "value \"0\"",
        "E0 expected DOMInterval, not in the file"},
       [](Values& v) { v.domInterval = Values{}.domInterval; }},
      {"a keyword given again keeps its first value",
       full + "MAPInterval 300\n",
       true,
       {"W10 MAPInterval given again: the value of line 4 stays"}},
      {"a keyword where a value should be",
       "# agent configuration\nDOMInterval " + full.substr(full.find("EXPInterval")),
       false,
       {"E2 expected a value after DOMInterval, found the keyword EXPInterval"},
       [](Values& v) { v.domInterval = Values{}.domInterval; }},
      {"a keyword at the end without its value",
       full.substr(0, full.find("MAPLifetime")) + "MAPLifetime\n",
       false,
       {"E8 expected a value after MAPLifetime, found the end of the file"},
       [](Values& v) {
         v.mapLifetime = Values{}.mapLifetime;
         v.domMode = 0;
       }},
      {"DOMMode without its value is the browser",
       full.substr(0, full.find("\"trusted\"")),
       true,
       {"W9 expected a value after DOMMode, found the end of the file: the browser is used"},
       [](Values& v) { v.domMode = 0; }},
      {"a file that stops after DOLIgnore",
       full.substr(0, full.find("IPCLifetime")),
       false,
       {"E0 expected IPCLifetime, not in the file", "E0 expected MAPLifetime, not in the file"},
       [](Values& v) {
         v.ipcLifetime = Values{}.ipcLifetime;
         v.mapLifetime = Values{}.mapLifetime;
         v.domMode = 0;
       }},
      {"DOMMode right after the first pair",
       "DOMInterval 7200\nDOMMode trusted\n",
       false,
       {"E0 expected EXPInterval", "E0 expected MAPInterval", "E0 expected DCQInterval",
        "E0 expected DOLIgnore", "E0 expected IPCLifetime", "E0 expected MAPLifetime"},
       [](Values& v) {
         int domInterval = v.domInterval;
         v = Values{};
         v.domInterval = domInterval;
         v.domMode = 1;
       }},
      {"an unknown word before a keyword goes alone",
       "Extra\n" + full,
       true,
       {"W1 unknown keyword \"Extra\", passed over"}},
      {"what an editor on Windows writes",
       "\xEF\xBB\xBF  # indented comment\r\n" +
           [&] {
             std::string crlf;
             for (char c : full) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf.substr(0, crlf.size() - 2);  // no line end after the last
           }(),
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CAgentConfig config;
    LoadReport report;
    EXPECT_EQ(config.Load(dir_.Write("config.conf", c.text), &report), c.loads);
    std::vector<std::string> problems = ProblemsOf(report);
    ASSERT_EQ(problems.size(), c.problems.size()) << ::testing::PrintToString(problems);
    for (size_t i = 0; i < problems.size(); ++i)
      EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << problems[i];
    Values expected = FileValues();
    c.change(expected);
    ExpectValues(config, expected);
  }
}

TEST_F(AgentConfigTest, MissingDOMModeDoesNotFailTheLoad) {
  std::string text = ConfigText();
  text = text.substr(0, text.find("DOMMode"));
  LoadReport report;
  EXPECT_TRUE(config_.Load(dir_.Write("config.conf", text), &report));
  EXPECT_TRUE(report.Problems().empty());
  EXPECT_EQ(config_.GetDOMMode(), 0);
}

TEST_F(AgentConfigTest, LinesAndFileValuesOfWhatWasRead) {
  LoadReport report;
  ASSERT_TRUE(config_.Load(dir_.Write("config.conf", ConfigText({{"DCQInterval", "2"}})), &report));
  EXPECT_EQ(config_.KeyLine(0), 2);
  EXPECT_EQ(config_.KeyLine(3), 5);
  EXPECT_EQ(config_.KeyLine(7), 9);
  EXPECT_EQ(config_.GetDCQInterval(), 5);          // brought within bounds
  EXPECT_EQ(config_.FileValues().dcqInterval, 2);  // as written
  EXPECT_TRUE(config_.DOMIntervalFromFile());
  ASSERT_FALSE(config_.Load(dir_.Write("config.conf", "EXPInterval 3600\n"), &report));
  EXPECT_FALSE(config_.DOMIntervalFromFile());
  EXPECT_EQ(config_.KeyLine(1), 1);
}

TEST_F(AgentConfigTest, KeywordsAndValuesMayShareOrSplitLines) {
  EXPECT_TRUE(LoadText(
      "DOMInterval 0 EXPInterval 0 MAPInterval\n30\r\nDCQInterval # poll\n 5 DOLIgnore\t\"TRUE\"\n"
      "IPCLifetime 0 MAPLifetime 0 DOMMode trusted # a comment\ngarbage\n"));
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
