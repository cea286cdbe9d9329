// Conversions between UTF-16 and the system's ANSI code page (CP_ACP), with
// the rules of platform/text_conversion.h: neither fails.
//
//  - UTF-16 to the code page: WideCharToMultiByte without best-fit mapping,
//    so a character the code page lacks becomes the code page's default
//    character ("?") instead of a look-alike: two different account names
//    never turn into the same text. Unpaired surrogates are made "?" first,
//    whatever the code page (a UTF-8 code page would make them U+FFFD), and
//    so is a character past the basic plane where the code page is not
//    UTF-8 (the platform would give one "?" per surrogate).
//  - The code page to UTF-16: MultiByteToWideChar without
//    MB_ERR_INVALID_CHARS, so bytes that are no character of the code page
//    become its default character (U+FFFD with UTF-8) instead of failing.
//
// Texts longer than 2^31 - 1 units, past what the two calls count, are cut
// there.
#include "platform/text_conversion.h"

#include <climits>

#include "platform/win32/windows_api.h"

namespace lumisto::platform {

namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

template <typename Unit>
bool AllAscii(std::basic_string_view<Unit> text) {
  for (Unit u : text)
    if (static_cast<uint32_t>(u) >= 0x80) return false;
  return true;
}

int CountOf(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

std::string Utf16ToAnsi(std::u16string_view text) {
  // Every ANSI code page holds ASCII as it is; names mostly are.
  if (AllAscii(text)) return std::string(text.begin(), text.end());

  const bool utf8 = ::GetACP() == CP_UTF8;
  std::wstring wide;
  wide.reserve(text.size() < INT_MAX ? text.size() : INT_MAX);
  for (size_t i = 0; i < text.size() && wide.size() < INT_MAX; ++i) {
    char16_t u = text[i];
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Only UTF-8 holds characters past the basic plane; elsewhere the
      // pair is one character the code page lacks, one "?".
      if (utf8) {
        wide.push_back(static_cast<wchar_t>(u));
        wide.push_back(static_cast<wchar_t>(text[i + 1]));
      } else {
        wide.push_back(L'?');
      }
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      wide.push_back(L'?');
    } else {
      wide.push_back(static_cast<wchar_t>(u));
    }
  }
  // Best-fit mapping can only be turned off where the code page has it.
  DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int length = static_cast<int>(wide.size());
  int size =
      ::WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string(wide.size(), '?');
  std::string out(static_cast<size_t>(size), '\0');
  size =
      ::WideCharToMultiByte(CP_ACP, flags, wide.data(), length, out.data(), size, nullptr, nullptr);
  if (size <= 0) return std::string(wide.size(), '?');
  out.resize(static_cast<size_t>(size));
  return out;
}

std::string Utf16ToAnsi(const char16_t* text) {
  if (text == nullptr) return std::string();
  return Utf16ToAnsi(std::u16string_view(text));
}

std::u16string AnsiToUtf16(std::string_view text) {
  if (AllAscii(text)) return std::u16string(text.begin(), text.end());

  int length = CountOf(text.size());
  int size = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return std::u16string(static_cast<size_t>(length), u'\uFFFD');
  std::wstring wide(static_cast<size_t>(size), L'\0');
  size = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), size);
  if (size <= 0) return std::u16string(static_cast<size_t>(length), u'\uFFFD');
  return std::u16string(wide.begin(), wide.begin() + size);
}

}  // namespace lumisto::platform
