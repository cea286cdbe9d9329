// Conversions between UTF-16, the texts of the network management and
// security policy calls, and the agent's code page, which is UTF-8 here.
//
// Neither conversion fails: what cannot be converted is replaced, so a name
// always yields some text and is compared, queued and written like any
// other.
//   - UTF-16 to the code page: an unpaired surrogate becomes "?", as the
//     platform's default character for what a code page lacks.
//   - The code page to UTF-16: each byte that does not begin a valid UTF-8
//     sequence (stray continuation bytes, overlong forms, encoded surrogates,
//     values past U+10FFFF, cut sequences) becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace lumisto::platform {

std::string Utf16ToAnsi(std::u16string_view text);
std::u16string AnsiToUtf16(std::string_view text);

// NUL-terminated forms; a null text converts as an empty one.
std::string Utf16ToAnsi(const char16_t* text);

}  // namespace lumisto::platform
