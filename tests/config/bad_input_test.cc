// The three file readers against input no administrator would write: random
// bytes, NUL bytes, very long lines, a very large file, paths that cannot be
// read. Each gives its ordinary result and nothing worse.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "config/agent_config.h"
#include "config/ignore_list.h"
#include "config/token_reader.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

const char kGoodConfig[] =
    "DOMInterval 0 EXPInterval 0 MAPInterval 30 DCQInterval 5 DOLIgnore TRUE\n"
    "IPCLifetime 3600 MAPLifetime 0 DOMMode trusted\n";

// Every token left in the reader, or -1 tokens when it did not end.
int CountTokens(CTokenReader& reader, size_t limit = 100000000) {
  int count = 0;
  for (int n; (n = reader.PeekToken()) >= 0; ++count) {
    if (n > 1024 || static_cast<size_t>(count) > limit) return -1;
    reader.MatchToken();
  }
  return count;
}

bool ConfigWithinBounds(const CAgentConfig& c) {
  auto zeroOr = [](int32_t v, int32_t low) { return v == 0 || v >= low; };
  return zeroOr(c.GetDOMInterval(), 3600) && zeroOr(c.GetEXPInterval(), 1800) &&
         c.GetMAPInterval() >= 30 && c.GetMAPInterval() <= 3600 && zeroOr(c.GetDCQInterval(), 5) &&
         c.GetDCQInterval() <= 90 && zeroOr(c.GetIPCLifetime(), 3600) &&
         zeroOr(c.GetMAPLifetime(), 1800);
}

class BadInputTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(BadInputTest, RandomBytes) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 40; ++round) {
    std::string bytes(rng() % 20000, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    if (round % 2) {  // more line ends, brackets and quotes than chance gives
      for (char& c : bytes)
        if (rng() % 8 == 0) c = "\n\r\"#[] "[rng() % 7];
    }
    std::string path = dir_.Write("random.bin", bytes);
    CTokenReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_GE(CountTokens(reader), 0);
    CAgentConfig config;
    EXPECT_FALSE(config.Load(path));  // no random file spells the seven pairs
    EXPECT_TRUE(ConfigWithinBounds(config));
    CIgnoreList list;
    list.Load(path);
    EXPECT_FALSE(list.Contains("nobody", "NOWHERE"));
  }
}

TEST_F(BadInputTest, NulBytes) {
  const std::string nuls(5000, '\0');
  std::string path = dir_.Write("nul.bin", nuls + "\n");
  CTokenReader reader;
  ASSERT_TRUE(reader.Open(path));
  EXPECT_EQ(reader.PeekToken(), -1);
  CAgentConfig config;
  EXPECT_FALSE(config.Load(path));
  CIgnoreList list;
  EXPECT_FALSE(list.Load(path));  // a line without "["

  // A NUL ends a line's text, not the line: the next line reads normally.
  const char firstLine[] = "DOMInterval 0\0 EXPInterval 5\n";
  std::string withNul = std::string(firstLine, sizeof firstLine - 1) +
                        std::string(kGoodConfig).substr(std::strlen("DOMInterval 0 "));
  EXPECT_TRUE(config.Load(dir_.Write("nul.conf", withNul)));
  EXPECT_EQ(config.GetEXPInterval(), 0);
  const char entries[] = "[a][b]\0[c][d]\n[e][f]\n";
  EXPECT_TRUE(list.Load(dir_.Write("nul.txt", std::string(entries, sizeof entries - 1))));
  EXPECT_TRUE(list.Contains("a", "b"));
  EXPECT_FALSE(list.Contains("c", "d"));
  EXPECT_TRUE(list.Contains("e", "f"));
}

TEST_F(BadInputTest, LinesOf100000Characters) {
  const std::string longLine(100000, 'x');
  CTokenReader reader;
  ASSERT_TRUE(reader.Open(dir_.Write("long.txt", longLine + "\nnext\n")));
  EXPECT_EQ(reader.PeekToken(), 1024);
  reader.MatchToken();
  EXPECT_TRUE(reader.MatchToken("next"));

  CAgentConfig config;
  // A long comment line is passed over; a long first word is an unknown
  // keyword, passed over with a warning.
  EXPECT_TRUE(config.Load(dir_.Write("a.conf", "#" + longLine + "\n" + kGoodConfig)));
  EXPECT_EQ(config.GetDOMMode(), 1);
  CAgentConfig unknown;
  LoadReport report;
  EXPECT_TRUE(unknown.Load(dir_.Write("b.conf", longLine + "\n" + kGoodConfig), &report));
  ASSERT_EQ(report.Warnings(), 1);
  EXPECT_EQ(report.Problems()[0].line, 1);
  EXPECT_EQ(unknown.GetDOMMode(), 1);

  CIgnoreList list;
  // The ignore file's lines are read whole up to CIgnoreList::kMaxLine
  // characters: a long comment is one comment, a long line one entry.
  EXPECT_TRUE(list.Load(dir_.Write("a.txt", "#" + longLine + "\n[a][b]\n")));
  EXPECT_TRUE(list.Contains("a", "b"));
  EXPECT_TRUE(list.Load(dir_.Write("b.txt", "[c][d]" + longLine + "\n[e][f]\n")));
  EXPECT_TRUE(list.Contains("c", "d"));
  EXPECT_TRUE(list.Contains("e", "f"));
  // A name longer than that never finds its closing bracket.
  EXPECT_FALSE(list.Load(dir_.Write("c.txt", "[" + longLine + "][g]\n")));
}

TEST_F(BadInputTest, FileOf50Megabytes) {
  // Comment lines of 1000 characters, with good content at both ends.
  const size_t kSize = 50u << 20;
  std::string path = dir_.PathOf("huge.txt");
  {
    std::ofstream out(path, std::ios::binary);
    out << kGoodConfig << "[a][b]\n";
    const std::string filler = "#" + std::string(998, 'f') + "\n";
    for (size_t written = 0; written < kSize; written += filler.size()) out << filler;
    out << "[c][d]\n";
  }
  ASSERT_GE(std::filesystem::file_size(path), kSize);

  CAgentConfig config;
  EXPECT_TRUE(config.Load(path));  // reads no further than its eight pairs
  EXPECT_EQ(config.GetDOMMode(), 1);

  CTokenReader reader;
  ASSERT_TRUE(reader.Open(path));
  EXPECT_EQ(CountTokens(reader), 16 + 1 + 1);

  CIgnoreList list;
  EXPECT_FALSE(list.Load(path));  // the configuration lines are no entries
  std::string ignorePath = dir_.PathOf("huge-ignore.txt");
  std::filesystem::rename(path, ignorePath);
  {
    // Turn the configuration lines into comments: same size, same filler.
    std::fstream edit(ignorePath, std::ios::binary | std::ios::in | std::ios::out);
    edit.put('#');
    edit.seekp(static_cast<std::streamoff>(std::string(kGoodConfig).find('\n') + 1));
    edit.put('#');
  }
  EXPECT_TRUE(list.Load(ignorePath));
  EXPECT_TRUE(list.Contains("a", "b"));
  EXPECT_TRUE(list.Contains("c", "d"));
}

TEST_F(BadInputTest, PathsThatCannotBeRead) {
  std::string directory = dir_.path();
  std::string missing = dir_.PathOf("missing/config.conf");
  std::string locked = dir_.Write("locked.conf", kGoodConfig);
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  // Root reads it anyway, and on Windows taking every permission away only
  // makes the file read-only.
  const bool lockedIsUnreadable = !std::ifstream(locked).is_open();

  for (const std::string& path : {directory, missing, locked}) {
    if (path == locked && !lockedIsUnreadable) continue;
    SCOPED_TRACE(path);
    CTokenReader reader;
    reader.Open(path);  // a directory opens, but gives no line
    EXPECT_EQ(reader.PeekToken(), -1);
    CAgentConfig config;
    EXPECT_FALSE(config.Load(path));
    EXPECT_EQ(config.GetMAPInterval(), 600);
    CIgnoreList list;
    EXPECT_FALSE(list.Load(path));
  }
}

}  // namespace
}  // namespace lumisto
