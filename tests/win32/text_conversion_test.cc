// Texts between the agent (UTF-8) and the system: the wide calls' UTF-16,
// and the ANSI code page a requesting server may read its replies in.
#include "platform/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace lumisto {
namespace {

using platform::CodePageToUtf8;
using platform::Utf8ToCodePage;
using platform::Utf8ToWide;
using platform::WideToUtf8;

TEST(Win32WideText, Utf8AndUtf16BothWays) {
  const struct {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"CORP\\alice", L"CORP\\alice"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"Jos\xC3\xA9", L"Jos\u00E9"},
      {"\xC5\x81ukasz", L"\u0141ukasz"},
      {"\xE5\xB1\xB1\xE7\x94\xB0", L"\u5C71\u7530"},
      // Past the basic plane: one four-byte sequence, one surrogate pair.
      {"pc-\xF0\x9F\x98\x80", L"pc-\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.utf8;
  }
  EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(WideToUtf8(L"WS1"), "WS1");
}

// Neither direction fails: what has no form on the other side becomes
// U+FFFD, one for each unpaired surrogate, never a "?" that another name
// could share by right.
TEST(Win32WideText, WhatCannotBeConvertedBecomesTheReplacementCharacter) {
  const std::wstring unpaired[] = {{L'x', static_cast<wchar_t>(0xD800), L'y'},
                                   {static_cast<wchar_t>(0xDC00)}};
  EXPECT_EQ(WideToUtf8(unpaired[0]), "x\xEF\xBF\xBDy");
  EXPECT_EQ(WideToUtf8(unpaired[1]), "\xEF\xBF\xBD");
  const std::wstring replaced = Utf8ToWide("a\xFFz");
  EXPECT_EQ(replaced.front(), L'a');
  EXPECT_EQ(replaced.back(), L'z');
  EXPECT_NE(replaced.find(L'\uFFFD'), std::wstring::npos);
}

// ASCII is every code page's; text that is not UTF-8 has no form in any.
TEST(Win32CodePage, AsciiOnAnyCodePage) {
  std::string out;
  ASSERT_TRUE(Utf8ToCodePage("CORP\\alice", &out));
  EXPECT_EQ(out, "CORP\\alice");
  ASSERT_TRUE(Utf8ToCodePage(std::string("a\0b", 3), &out));
  EXPECT_EQ(out, std::string("a\0b", 3));
  EXPECT_EQ(CodePageToUtf8("CORP\\alice"), "CORP\\alice");
  EXPECT_FALSE(Utf8ToCodePage("a\xFFz", &out));
}

// Western European Windows (and Wine in an English or C locale): code page
// 1252.
class Win32CodePage1252 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << ::GetACP();
  }
};

TEST_F(Win32CodePage1252, CharactersOfTheCodePageConvertBothWays) {
  const struct {
    std::string utf8;
    std::string ansi;
  } cases[] = {
      {"Jos\xC3\xA9", "Jos\xE9"},
      {"\xE2\x82\xAC", "\x80"},  // the euro sign, outside Latin-1
      {"Ren\xC3\xA9"
       "e \xC5\x92",
       "Ren\xE9"
       "e \x8C"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(Utf8ToCodePage(c.utf8, &out)) << c.utf8;
    EXPECT_EQ(out, c.ansi);
    EXPECT_EQ(CodePageToUtf8(c.ansi), c.utf8);
  }
}

// No default character, no best fit: "Ł" must not become "?" nor "L", or
// Łukasz and Żukasz, 山田 and 田中, would be one account.
TEST_F(Win32CodePage1252, CharactersTheCodePageLacksFailTheConversion) {
  for (const char* utf8 :
       {"\xC5\x81ukasz", "\xC5\xBBukasz", "\xE5\xB1\xB1\xE7\x94\xB0", "\xE7\x94\xB0\xE4\xB8\xAD",
        "\xC4\x80"
        "dam",
        "x\xF0\x9F\x98\x80y"}) {
    std::string out;
    EXPECT_FALSE(Utf8ToCodePage(utf8, &out)) << utf8 << " became " << out;
  }
}

TEST_F(Win32CodePage1252, EveryByteIsOneCharacter) {
  // Single-byte: no byte sequence can be invalid, so nothing is lost or
  // merged; the five bytes the code page leaves unassigned come through too.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string back;
  ASSERT_TRUE(Utf8ToCodePage(CodePageToUtf8(all), &back));
  EXPECT_EQ(back, all);
}

}  // namespace
}  // namespace lumisto
