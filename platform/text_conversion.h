// Conversions between UTF-16, the texts of the network management and
// security policy calls, and the agent's code page (the system's ANSI code
// page; UTF-8 on POSIX systems, platform/posix/text_conversion.cc).
//
// Neither conversion fails: what cannot be converted is replaced, so a name
// always yields some text and is compared, queued and written like any
// other. UTF-16 that the code page cannot hold becomes the system's default
// character ("?"); code-page bytes that do not form a character become
// U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace lumisto::platform {

std::string Utf16ToAnsi(std::u16string_view text);
std::u16string AnsiToUtf16(std::string_view text);

// NUL-terminated forms; a null text converts as an empty one.
std::string Utf16ToAnsi(const char16_t* text);

}  // namespace lumisto::platform
