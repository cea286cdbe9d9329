// UTF-8, the agent's texts, to and from UTF-16, the texts of the system's
// wide ("W") calls. Every text that reaches or leaves a wide call goes
// through these two.
//
// Neither fails: bytes that are not UTF-8 become U+FFFD in UTF-16, and an
// unpaired surrogate becomes U+FFFD in UTF-8 (the system's own conversions,
// MultiByteToWideChar and WideCharToMultiByte with CP_UTF8). Texts longer
// than 2^31 - 1 units, past what those calls count, are cut there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumisto::platform {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// A NUL-terminated wide text; null is empty.
std::string WideToUtf8(const wchar_t* text);

}  // namespace lumisto::platform
