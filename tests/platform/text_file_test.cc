#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/temp_dir.h"

namespace lumisto::platform {
namespace {

// Every line as ReadLine gives it with `max` characters at most.
std::vector<std::string> Lines(TextFile& file, size_t max) {
  std::vector<std::string> lines;
  std::vector<char> buffer(max);
  for (size_t n; (n = file.ReadLine(buffer.data(), max)) > 0;) lines.emplace_back(buffer.data(), n);
  return lines;
}

TEST(TextFile, TextModeDropsOnlyTheCarriageReturnBeforeALineFeed) {
  lumisto::testing::TempDir dir;
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", {"a\n", "b\n"}},
      {"a\rb\n", {"a\rb", "\n"}},
      {"a\r\r\n", {"a\r\n"}},
      {"a\r", {"a\r"}},
      {"\r\n\r\n", {"\n", "\n"}},
      {std::string("a\0\n", 3), {std::string("a\0\n", 3)}},
      {"abcdefg\n", {"abc", "def", "g\n"}},
      {"ab\r\ncd", {"ab\n", "cd"}},  // the translated line feed counts as one character
  };
  for (const auto& c : cases) {
    TextFile file;
    ASSERT_TRUE(file.Open(dir.Write("t.txt", c.bytes)));
    EXPECT_EQ(Lines(file, 3), c.lines) << c.bytes;
    EXPECT_TRUE(file.AtEnd());
    EXPECT_FALSE(file.Failed());
  }
}

TEST(TextFile, EndIsMetOnlyByAReadThatReachesIt) {
  lumisto::testing::TempDir dir;
  TextFile file;
  ASSERT_TRUE(file.Open(dir.Write("t.txt", "ab\ncd")));
  char buffer[8];
  EXPECT_EQ(file.ReadLine(buffer, 8), 3u);
  EXPECT_FALSE(file.AtEnd());  // stopped at the line feed
  EXPECT_EQ(file.ReadLine(buffer, 2), 2u);
  EXPECT_FALSE(file.AtEnd());  // stopped at the limit, right before the end
  EXPECT_EQ(file.ReadLine(buffer, 8), 0u);
  EXPECT_TRUE(file.AtEnd());

  ASSERT_TRUE(file.Open(dir.Write("u.txt", "long line\nnext\n")));
  EXPECT_EQ(file.ReadLine(buffer, 4), 4u);
  file.SkipLine();
  EXPECT_EQ(file.ReadLine(buffer, 8), 5u);
  EXPECT_EQ(std::string(buffer, 5), "next\n");
  file.SkipLine();
  EXPECT_TRUE(file.AtEnd());
}

TEST(TextFile, OpenFailuresAndReadErrors) {
  lumisto::testing::TempDir dir;
  TextFile file;
  EXPECT_FALSE(file.Open(""));
  EXPECT_FALSE(file.Open(dir.PathOf("missing")));
  EXPECT_FALSE(file.IsOpen());
  char buffer[4];
  EXPECT_EQ(file.ReadLine(buffer, 4), 0u);

  // A directory opens for reading here, but every read is refused.
  if (file.Open(dir.path())) {
    EXPECT_EQ(file.ReadLine(buffer, 4), 0u);
    EXPECT_TRUE(file.Failed());
    EXPECT_FALSE(file.AtEnd());
  }
}

}  // namespace
}  // namespace lumisto::platform
