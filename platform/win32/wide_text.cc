#include "platform/win32/wide_text.h"

#include <climits>

#include "platform/win32/windows_api.h"

namespace lumisto::platform {

namespace {

int CountOf(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int length = CountOf(text.size());
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return std::wstring(static_cast<size_t>(length), L'\uFFFD');
  std::wstring wide(static_cast<size_t>(size), L'\0');
  size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
  wide.resize(size > 0 ? static_cast<size_t>(size) : 0);
  return wide;
}

std::string WideToUtf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int length = CountOf(text.size());
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string utf8(static_cast<size_t>(size), '\0');
  size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), size, nullptr, nullptr);
  utf8.resize(size > 0 ? static_cast<size_t>(size) : 0);
  return utf8;
}

std::string WideToUtf8(const wchar_t* text) {
  return text == nullptr ? std::string() : WideToUtf8(std::wstring_view(text));
}

}  // namespace lumisto::platform
