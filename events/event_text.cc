#include "events/event_text.h"

namespace lumisto::events {

std::string EscapeEventText(std::string_view text, size_t maxBytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kCut = "...";
  std::string out;
  out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char piece[4];
    size_t n = 0;
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'x') {
      piece[n++] = '\\';
      piece[n++] = '\\';
    } else if (c >= 0x20 && c <= 0x7E) {
      piece[n++] = static_cast<char>(c);
    } else {
      piece[n++] = '\\';
      piece[n++] = 'x';
      piece[n++] = kHex[c >> 4];
      piece[n++] = kHex[c & 0xF];
    }
    // Room for this piece, and for the cut mark unless it is the last.
    size_t room = i + 1 < text.size() ? kCut.size() : 0;
    if (out.size() + n + room > maxBytes) {
      if (maxBytes < kCut.size()) return std::string(kCut.substr(0, maxBytes));
      while (out.size() + kCut.size() > maxBytes) out.pop_back();
      out.append(kCut);
      return out;
    }
    out.append(piece, n);
  }
  return out;
}

}  // namespace lumisto::events
