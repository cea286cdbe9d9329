#include "platform/text_conversion.h"

#include <gtest/gtest.h>

namespace lumisto::platform {
namespace {

TEST(TextConversion, Utf16ToCodePage) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"CORP\\alice", "CORP\\alice"},
      {u"J\u00f6rg", "J\xc3\xb6rg"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      // Where the encoded length changes.
      {u"\u007f\u0080", "\x7f\xc2\x80"},
      {u"\u07ff\u0800", "\xdf\xbf\xe0\xa0\x80"},
      {u"\ud7ff\ue000\uffff", "\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"},
      {u"\U00010000\U0010FFFF", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      // Unpaired surrogates cannot be converted: the default character.
      {std::u16string{0xD800, u'A'}, "?A"},
      {std::u16string{u'A', 0xDC00}, "A?"},
      {std::u16string{0xD83D}, "?"},
      {std::u16string{0xDE00, 0xD83D}, "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToAnsi(c.in), c.out) << c.out;
  EXPECT_EQ(Utf16ToAnsi(static_cast<const char16_t*>(nullptr)), "");
  EXPECT_EQ(Utf16ToAnsi(u"WS1"), "WS1");
}

TEST(TextConversion, CodePageToUtf16) {
  const char16_t R = 0xFFFD;
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"", u""},
      {"DC1", u"DC1"},
      {"J\xc3\xb6rg", u"J\u00f6rg"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"\xff", {R}},
      {"a\x80z", {u'a', R, u'z'}},
      {"\xc0\xaf", {R, R}},                // overlong
      {"\xed\xa0\x80", {R, R, R}},         // an encoded surrogate
      {"\xf4\x90\x80\x80", {R, R, R, R}},  // past U+10FFFF
      {"\xe2\x82", {R, R}},                // cut at the end
      {"\xe2\x82x", {R, R, u'x'}},         // cut before another character
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiToUtf16(c.in), c.out) << c.in;
}

// Every character, in one text and mixed with unpaired surrogates, comes
// back whole.
TEST(TextConversion, EveryCharacterRoundTrips) {
  std::u16string all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all.push_back(static_cast<char16_t>(c));
    } else {
      all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  EXPECT_TRUE(AnsiToUtf16(Utf16ToAnsi(all)) == all);
  const std::u16string lone = {0xDC00, u'x', 0xD800};
  EXPECT_TRUE(AnsiToUtf16(Utf16ToAnsi(lone + all + lone)) == u"?x?" + all + u"?x?");
}

TEST(TextConversion, RoundTripOfValidText) {
  std::string text = "ab\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 $ \\";
  EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(text)), text);
}

}  // namespace
}  // namespace lumisto::platform
