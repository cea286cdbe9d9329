// The agent's code page here is UTF-8:
//   - UTF-16 to the code page: an unpaired surrogate becomes "?", as the
//     platform's default character for what a code page lacks.
//   - The code page to UTF-16: each byte that does not begin a valid UTF-8
//     sequence (stray continuation bytes, overlong forms, encoded surrogates,
//     values past U+10FFFF, cut sequences) becomes U+FFFD.
#include "platform/text_conversion.h"

namespace lumisto::platform {

namespace {

// Writes `c` as UTF-8 at `out`; returns the end of what it wrote.
char* PutUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool IsSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Whether a surrogate pair begins at text[i].
bool PairAt(std::u16string_view text, size_t i) {
  return IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]);
}

char32_t FromPair(char16_t high, char16_t low) {
  return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (low - 0xDC00);
}

// Decodes one UTF-8 sequence at `text[*i]`; false (and *i unmoved) when the
// bytes there do not form a valid sequence.
bool DecodeUtf8(std::string_view text, size_t* i, char32_t* c) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(*i);
  size_t length;
  char32_t value;
  char32_t minimum;
  if (b0 < 0x80) {
    *c = b0;
    ++*i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  if (text.size() - *i < length) return false;
  for (size_t k = 1; k < length; ++k) {
    unsigned char b = byte(*i + k);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *c = value;
  *i += length;
  return true;
}

}  // namespace

std::string Utf16ToAnsi(std::u16string_view text) {
  // Names are mostly ASCII: such a text is copied unit by unit into a
  // result allocated once.
  size_t ascii = 0;
  while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
  if (ascii == text.size()) return std::string(text.begin(), text.end());

  // Otherwise measured first, so that the result is allocated once at its
  // size and written in place.
  size_t size = ascii;
  for (size_t i = ascii; i < text.size(); ++i) {
    char16_t u = text[i];
    if (u < 0x80) {
      size += 1;
    } else if (u < 0x800) {
      size += 2;
    } else if (!IsSurrogate(u)) {
      size += 3;
    } else if (PairAt(text, i)) {
      size += 4;
      ++i;
    } else {
      size += 1;  // '?'
    }
  }

  std::string out(size, '\0');
  char* at = out.data();
  for (size_t i = 0; i < ascii; ++i) *at++ = static_cast<char>(text[i]);
  for (size_t i = ascii; i < text.size(); ++i) {
    char16_t u = text[i];
    if (PairAt(text, i)) {
      at = PutUtf8(at, FromPair(u, text[i + 1]));
      ++i;
    } else if (IsSurrogate(u)) {
      *at++ = '?';
    } else {
      at = PutUtf8(at, u);
    }
  }
  return out;
}

std::string Utf16ToAnsi(const char16_t* text) {
  if (text == nullptr) return std::string();
  return Utf16ToAnsi(std::u16string_view(text));
}

std::u16string AnsiToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    if (!DecodeUtf8(text, &i, &c)) {
      out.push_back(u'\uFFFD');
      ++i;
    } else if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace lumisto::platform
