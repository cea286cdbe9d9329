// Conversions between UTF-16 and the ANSI code page: never failing, never
// guessing a look-alike.
#include "platform/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/windows_api.h"

namespace lumisto {
namespace {

using platform::AnsiToUtf16;
using platform::Utf16ToAnsi;

// What holds on every code page: ASCII as it is, NULs kept, and an unpaired
// surrogate (which no code page can show) one "?".
TEST(Win32TextConversion, AsciiAndUnpairedSurrogatesOnAnyCodePage) {
  const struct {
    std::u16string utf16;
    std::string ansi;
  } cases[] = {
      {u"", ""},
      {u"CORP\\alice", "CORP\\alice"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"\xD800", "?"},
      {u"a\xDC00z", "a?z"},
      {u"\xDC00\xD800", "??"},
      {u"ws\xD83D", "ws?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToAnsi(c.utf16), c.ansi);
  }
  EXPECT_EQ(Utf16ToAnsi(static_cast<const char16_t*>(nullptr)), "");
  EXPECT_EQ(AnsiToUtf16("CORP\\alice"), u"CORP\\alice");
  EXPECT_EQ(AnsiToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

// Western European Windows (and Wine in an English or C locale): code page
// 1252.
class Win32TextConversion1252 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << ::GetACP();
  }
};

TEST_F(Win32TextConversion1252, CharactersOfTheCodePageConvertBothWays) {
  const struct {
    std::u16string utf16;
    std::string ansi;
  } cases[] = {
      {u"J\u00FCrgen", "J\xFCrgen"},
      {u"\u20AC", "\x80"},  // the euro sign, outside Latin-1
      {u"Ren\u00E9e \u0152",
       "Ren\xE9"
       "e \x8C"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToAnsi(c.utf16), c.ansi);
    EXPECT_EQ(AnsiToUtf16(c.ansi), c.utf16);
  }
}

TEST_F(Win32TextConversion1252, CharactersTheCodePageLacksBecomeOneQuestionMark) {
  const struct {
    std::u16string utf16;
    std::string ansi;
  } cases[] = {
      {u"\u4E2D\u6587", "??"},
      // A character outside the basic plane is one "?", not one per unit.
      {u"x\U0001F600y", "x?y"},
      // No best fit: "Ā" must not become "A", nor "ł" "l", or two account
      // names could turn into the same one.
      {u"\u0100dam", "?dam"},
      {u"\u0142ukasz", "?ukasz"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToAnsi(c.utf16), c.ansi);
}

TEST_F(Win32TextConversion1252, EveryByteIsOneCharacter) {
  // Single-byte: no byte sequence can be invalid, so nothing is lost or
  // merged; the five bytes the code page leaves unassigned come through too.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::u16string utf16 = AnsiToUtf16(all);
  ASSERT_EQ(utf16.size(), all.size());
  EXPECT_EQ(Utf16ToAnsi(utf16), all);
}

}  // namespace
}  // namespace lumisto
