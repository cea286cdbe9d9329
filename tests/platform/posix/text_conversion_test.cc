// The code page here is UTF-8, the agent's own: texts go through as they are,
// whatever their bytes.
#include "platform/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

namespace lumisto::platform {
namespace {

TEST(TextConversion, TheCodePageIsUtf8AndTextsPassAsTheyAre) {
  const std::string cases[] = {
      "",
      "CORP\\alice",
      "J\xc3\xb6rg",
      "\xe5\xb1\xb1\xe7\x94\xb0",
      std::string("a\0b", 3),
      // Bytes that are not UTF-8 are not this layer's to mend.
      "\xff\xfe",
  };
  for (const auto& text : cases) {
    std::string out = "untouched";
    EXPECT_TRUE(Utf8ToCodePage(text, &out));
    EXPECT_EQ(out, text);
    EXPECT_EQ(CodePageToUtf8(text), text);
  }
}

}  // namespace
}  // namespace lumisto::platform
