#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "crash/early_exception_filter.h"
#include "crash/fixed_text.h"

namespace lumisto::crash {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(EarlyNote, NameAndContents) {
  char name[64];
  ASSERT_TRUE(BuildEarlyNoteName(1797226269, name, sizeof(name)));
  EXPECT_STREQ(name, "korvane.1797226269.dbg");
  char tooSmall[10];
  EXPECT_FALSE(BuildEarlyNoteName(1797226269, tooSmall, sizeof(tooSmall)));

  auto path = std::filesystem::path(::testing::TempDir()) /
              ("early-note-" + std::to_string(std::random_device{}()) + ".dbg");
  {
    std::ofstream old(path);
    old << "an older note that is longer than the new one\n";
  }
  ASSERT_TRUE(WriteEarlyNote(path.string().c_str(), "ACCESS_VIOLATION"));
  EXPECT_EQ(ReadFile(path), "Exception: ACCESS_VIOLATION\nBuffer:\n");
  std::filesystem::remove(path);
  EXPECT_FALSE(WriteEarlyNote("/nonexistent-folder/korvane.1.dbg", "UNKNOWN_EXCEPTION"));
}

TEST(EarlyNote, InstalledDuringStaticInitialisation) {
  EXPECT_TRUE(EarlyExceptionFilterInstalled());
}

TEST(FixedText, FormatsAndCuts) {
  TextBuffer<64> text;
  text.Text("a").Hex(0xbeef, 8).Text(" ").Hex(0xbeef, 2, false).Text(" ").Dec(-42).Text(" ");
  text.Dec(0).Text(" ").Hex(0xFFFFFFFFFFFFFFFFull, 16);
  EXPECT_STREQ(text.c_str(), "a0000BEEF beef -42 0 FFFFFFFFFFFFFFFF");
  TextBuffer<5> small;
  small.Text("abcdef");
  EXPECT_STREQ(small.c_str(), "abcd");
  EXPECT_EQ(small.size(), 4u);
}

}  // namespace
}  // namespace lumisto::crash
