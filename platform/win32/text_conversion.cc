// The code page is the system's ANSI code page (CP_ACP).
//
//  - UTF-8 to the code page: through UTF-16 (MultiByteToWideChar refusing
//    bytes that are not UTF-8), then WideCharToMultiByte without best-fit
//    mapping and asking whether the default character was used: a
//    character the code page lacks fails the conversion instead of becoming
//    "?" or a look-alike, so that two account names never turn into one.
//    Where the code page is UTF-8 itself, a UTF-8 text is taken as it is.
//  - The code page to UTF-8: MultiByteToWideChar without
//    MB_ERR_INVALID_CHARS, so bytes that are no character of the code page
//    become its default character (U+FFFD), then UTF-8.
#include "platform/text_conversion.h"

#include <climits>

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace lumisto::platform {

namespace {

bool AllAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

int CountOf(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

bool Utf8ToCodePage(std::string_view text, std::string* out) {
  // Every ANSI code page holds ASCII as it is; names mostly are.
  if (AllAscii(text)) {
    out->assign(text);
    return true;
  }
  if (text.size() > INT_MAX) return false;
  const int length = static_cast<int>(text.size());
  int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (units <= 0) return false;  // not UTF-8
  if (::GetACP() == CP_UTF8) {
    out->assign(text);
    return true;
  }
  std::wstring wide(static_cast<size_t>(units), L'\0');
  units =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), units);
  if (units <= 0) return false;
  BOOL usedDefault = FALSE;
  int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, nullptr, 0,
                                   nullptr, &usedDefault);
  if (size <= 0 || usedDefault) return false;
  out->assign(static_cast<size_t>(size), '\0');
  size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, out->data(), size,
                               nullptr, &usedDefault);
  if (size <= 0 || usedDefault) return false;
  out->resize(static_cast<size_t>(size));
  return true;
}

std::string CodePageToUtf8(std::string_view text) {
  if (AllAscii(text)) return std::string(text);
  const int length = CountOf(text.size());
  int units = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (units <= 0) return WideToUtf8(std::wstring(static_cast<size_t>(length), L'\uFFFD'));
  std::wstring wide(static_cast<size_t>(units), L'\0');
  units = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), units);
  wide.resize(units > 0 ? static_cast<size_t>(units) : 0);
  return WideToUtf8(wide);
}

}  // namespace lumisto::platform
