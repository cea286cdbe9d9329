// The system's code page, for a requesting server that reads its texts in
// that rather than in UTF-8 (the registry value WireEncoding ansi).
//
// Texts are UTF-8 inside the agent on every system. The code page is the
// system's ANSI code page on Windows (platform/win32/text_conversion.cc),
// UTF-8 on POSIX systems (platform/posix/text_conversion.cc), where both
// conversions leave a text as it is.
#pragma once

#include <string>
#include <string_view>

namespace lumisto::platform {

// `text` (UTF-8) in the code page, into `*out`. False when the code page
// cannot hold some character of it (on Windows, also when it is not UTF-8);
// `*out` is then unspecified. Such a text has no faithful form there, and a
// stand-in character would make two different names one.
bool Utf8ToCodePage(std::string_view text, std::string* out);

// Code-page text as UTF-8. Never fails: bytes that are no character of the
// code page become U+FFFD.
std::string CodePageToUtf8(std::string_view text);

}  // namespace lumisto::platform
