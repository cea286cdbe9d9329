// Event texts made safe for the agent's messages.
#include "events/event_text.h"

#include <gtest/gtest.h>

#include <string>

namespace lumisto::events {
namespace {

TEST(EventText, EscapesWhatIsNotPrintableAndBoundsTheLength) {
  struct Case {
    std::string text;
    size_t max;
    std::string escaped;
  } cases[] = {
      {"CORP\\alice", 128, "CORP\\alice"},
      {"a\nb\r\tc", 128, "a\\x0Ab\\x0D\\x09c"},
      {std::string("a\0b", 3), 128, "a\\x00b"},
      {"Jos\xC3\xA9", 128, "Jos\\xC3\\xA9"},
      {"\x7F", 128, "\\x7F"},
      // A backslash that would read as an escape is doubled.
      {"C\\x41", 128, "C\\\\x41"},
      {"", 128, ""},
      // Cut after whole escapes, with the mark.
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghijk", 10, "abcdefg..."},
      {"abcdef\n\n", 10, "abcdef..."},
      {"\n\n\n", 10, "\\x0A..."},
      {"abcd", 2, ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string escaped = EscapeEventText(c.text, c.max);
    EXPECT_EQ(escaped, c.escaped);
    EXPECT_LE(escaped.size(), c.max);
    for (char ch : escaped) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E);
  }
  // A flood is cut at the default bound, after whole escapes.
  std::string flood = EscapeEventText(std::string(100000, '\n'));
  EXPECT_LE(flood.size(), kMaxEscapedEventText);
  EXPECT_EQ(flood.substr(flood.size() - 7), "\\x0A...");
}

}  // namespace
}  // namespace lumisto::events
