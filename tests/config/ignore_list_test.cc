#include "config/ignore_list.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

class IgnoreListTest : public ::testing::Test {
 protected:
  bool LoadText(const std::string& text) { return list_.Load(dir_.Write("ignore.txt", text)); }

  testing::TempDir dir_;
  CIgnoreList list_;
};

TEST_F(IgnoreListTest, EmptyFileLoadsAndIgnoresNothing) {
  EXPECT_TRUE(LoadText(""));
  EXPECT_FALSE(list_.Contains("bob", "PC1"));
  EXPECT_FALSE(list_.Contains("", ""));
}

TEST_F(IgnoreListTest, PairsMatchExactly) {
  EXPECT_TRUE(LoadText("[bob][PC1]\n[ amy][PC 2]\n"));
  struct Case {
    const char* user;
    const char* computer;
    bool ignored;
  };
  const Case cases[] = {
      {"bob", "PC1", true},   {"bob", "PC2", false}, {"BOB", "PC1", false},  {"bob", "pc1", false},
      {"bob", "PC", false},   {"bo", "PC1", false},  {" amy", "PC 2", true}, {"amy", "PC 2", false},
      {" amy", "PC2", false}, {"PC1", "bob", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list_.Contains(c.user, c.computer), c.ignored) << c.user << "/" << c.computer;
  }
}

TEST_F(IgnoreListTest, OneNameIgnoresTheUserEverywhere) {
  EXPECT_TRUE(LoadText("[svc-backup]\n"));
  EXPECT_TRUE(list_.Contains("svc-backup", "PC1"));
  EXPECT_TRUE(list_.Contains("svc-backup", ""));
  EXPECT_FALSE(list_.Contains("svc-backup2", "PC1"));
  EXPECT_FALSE(list_.Contains("svc", "PC1"));
  EXPECT_FALSE(list_.Contains("PC1", "svc-backup"));
}

TEST_F(IgnoreListTest, LineFormat) {
  struct Case {
    const char* name;
    std::string file;
    bool loads;
    std::vector<std::pair<const char*, const char*>> ignored;
    std::vector<std::pair<const char*, const char*>> notIgnored = {};
  };
  const Case cases[] = {
      {"comments and empty lines pass",
       "# x\n[a][1]\n\n#[b][2]\n[c][3]\n",
       true,
       {{"a", "1"}, {"c", "3"}}},
      {"text around the brackets is ignored", "user [a] on [1] since May\n", true, {{"a", "1"}}},
      {"empty names", "[][]\n", true, {{"", ""}}},
      {"third bracket pair ignored", "[a][1][2]\n", true, {{"a", "1"}}, {{"a", "2"}}},
      {"stray closing bracket", "]x[a]b][1]\n", true, {{"a", "1"}}},
      {"CR LF line ends", "[a][1]\r\n[b][2]\r\n", true, {{"a", "1"}, {"b", "2"}}},
      {"last line without line feed", "[a][1]\n[b][2]", true, {{"a", "1"}, {"b", "2"}}},
      {"NUL ends a line's text",
       std::string("[a][1]\0junk\n[b][2]\n", 19),
       true,
       {{"a", "1"}, {"b", "2"}}},
      {"bad line between good ones",
       "[a][1]\n[b][2]\nno brackets\n[c][3]\n",
       false,
       {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"blank lines pass", "[a][1]\n   \n\t\r\n[c][3]\n", true, {{"a", "1"}, {"c", "3"}}},
      {"indented comments pass",
       "[a][1]\n #x\n\t# [b][2]\n[c][3]\n",
       true,
       {{"a", "1"}, {"c", "3"}},
       {{"b", "2"}}},
      {"byte-order mark at the start", "\xEF\xBB\xBF# list\n[a][1]\n", true, {{"a", "1"}}},
      {"unclosed first name", "[a][1]\n[b\n[c]\n", false, {{"a", "1"}, {"c", "x"}}, {{"b", ""}}},
      {"unclosed second name", "[a][1]\n[b][2\n", false, {{"a", "1"}}, {{"b", "2"}}},
      {"NUL before the brackets", std::string("\0[a][1]\n", 8), false, {}, {{"a", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CIgnoreList list;
    EXPECT_EQ(list.Load(dir_.Write("ignore.txt", c.file)), c.loads);
    for (const auto& [user, computer] : c.ignored) {
      EXPECT_TRUE(list.Contains(user, computer)) << user << "/" << computer;
    }
    for (const auto& [user, computer] : c.notIgnored) {
      EXPECT_FALSE(list.Contains(user, computer)) << user << "/" << computer;
    }
  }
}

TEST_F(IgnoreListTest, LongLinesAreReadWhole) {
  std::string line = "[bob][PC1]" + std::string(1490, ' ') + "\n";
  EXPECT_TRUE(LoadText(line + "[amy][PC2]\n"));
  EXPECT_TRUE(list_.Contains("bob", "PC1"));
  EXPECT_TRUE(list_.Contains("amy", "PC2"));

  // A long comment is one comment, brackets and all.
  CIgnoreList list;
  EXPECT_TRUE(
      list.Load(dir_.Write("comment.txt", std::string(1023, '#') + "[amy][PC2]\n[c][3]\n")));
  EXPECT_FALSE(list.Contains("amy", "PC2"));
  EXPECT_TRUE(list.Contains("c", "3"));
  // Beyond kMaxLine characters the rest of the line is passed over: here
  // the closing bracket, an error of that line only.
  LoadReport report;
  EXPECT_FALSE(list.Load(
      dir_.Write("huge.txt", "[" + std::string(CIgnoreList::kMaxLine, 'n') + "]\n[d][4]\n"),
      &report));
  EXPECT_TRUE(list.Contains("d", "4"));
  ASSERT_EQ(report.Problems().size(), 1u);
  EXPECT_EQ(report.Problems()[0].line, 1);
}

TEST_F(IgnoreListTest, ProblemsNameTheirLine) {
  LoadReport report;
  EXPECT_FALSE(
      list_.Load(dir_.Write("ignore.txt", "# list\n[a][1]\nbob\n\n[c\n[d][4\n[e][5]"), &report));
  ASSERT_EQ(report.Errors(), 3);
  const std::vector<LoadProblem>& p = report.Problems();
  EXPECT_EQ(p[0].line, 3);
  EXPECT_EQ(p[0].text, "expected a name in square brackets, found \"bob\"");
  EXPECT_EQ(p[1].line, 5);
  EXPECT_EQ(p[1].text, "expected ] to close the name \"c\", found the end of the line");
  EXPECT_EQ(p[2].line, 6);
  EXPECT_EQ(p[2].text, "expected ] to close the computer name \"4\", found the end of the line");
  EXPECT_TRUE(list_.Contains("e", "5"));
  EXPECT_EQ(list_.Count(), 2);

  LoadReport missing;
  EXPECT_FALSE(list_.Load(dir_.PathOf("missing.txt"), &missing));
  ASSERT_EQ(missing.Problems().size(), 1u);
  EXPECT_EQ(missing.Problems()[0].line, 0);
  EXPECT_EQ(missing.Problems()[0].text, "cannot be opened: No such file or directory");
}

TEST_F(IgnoreListTest, LongNamesCompareOnTheirFirstKeyBytes) {
  const std::string user(300, 'u');
  const std::string computer(10, 'c');
  EXPECT_TRUE(LoadText("[" + user + "][" + computer + "]\n"));
  EXPECT_TRUE(list_.Contains(user.c_str(), computer.c_str()));
  EXPECT_TRUE(list_.Contains(user.c_str(), "other"));  // beyond the 255 bytes
  EXPECT_FALSE(list_.Contains(("v" + user.substr(1)).c_str(), computer.c_str()));
}

TEST_F(IgnoreListTest, LoadAddsToWhatIsThere) {
  EXPECT_TRUE(list_.Add("amy", "PC2"));
  EXPECT_TRUE(LoadText("[bob][PC1]\n"));
  EXPECT_TRUE(list_.Contains("amy", "PC2"));
  EXPECT_TRUE(list_.Contains("bob", "PC1"));
}

TEST_F(IgnoreListTest, AddAndMissingFile) {
  EXPECT_FALSE(list_.Add(nullptr, "PC1"));
  EXPECT_TRUE(list_.Add("bob", "PC1"));
  EXPECT_TRUE(list_.Add("bob", "PC1"));  // a duplicate changes no answer
  EXPECT_TRUE(list_.Add("eve"));
  EXPECT_TRUE(list_.Contains("bob", "PC1"));
  EXPECT_TRUE(list_.Contains("eve", "X"));
  EXPECT_FALSE(list_.Load(dir_.PathOf("missing.txt")));
  EXPECT_FALSE(list_.Load(""));
  EXPECT_TRUE(list_.Contains("bob", "PC1"));
}

TEST_F(IgnoreListTest, ExampleInstallationLoads) {
  CIgnoreList list;
  EXPECT_TRUE(list.Load(std::string(LUMISTO_SOURCE_DIR) + "/example/etc/ignore.txt"));
}

TEST(IgnoreListConcurrency, LookupsWhileAdding) {
  CIgnoreList list;
  list.Add("bob", "PC1");
  std::vector<std::thread> pollers;
  for (int t = 0; t < 3; ++t) {
    pollers.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(list.Contains("bob", "PC1"));
        ASSERT_FALSE(list.Contains("bob", "PC2"));
      }
    });
  }
  for (int i = 0; i < 3000; ++i) {
    std::string user = "user" + std::to_string(i);
    list.Add(user.c_str(), "PC");
  }
  for (auto& p : pollers) p.join();
  EXPECT_TRUE(list.Contains("user2999", "PC"));
}

}  // namespace
}  // namespace lumisto
