#include "events/event_text.h"

namespace lumisto::events {

std::string EscapeEventText(std::string_view text, size_t maxBytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kCut = "...";
  std::string out;
  out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
  // The sizes of the last pieces written, so that a cut can take back
  // whole ones (the mark needs 3 bytes; a piece has at least 1).
  size_t last[3] = {0, 0, 0};
  size_t i = 0;
  for (; i < text.size(); ++i) {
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
    if (out.size() + n > maxBytes) break;
    out.append(piece, n);
    last[2] = last[1];
    last[1] = last[0];
    last[0] = n;
  }
  if (i == text.size()) return out;
  if (maxBytes < kCut.size()) return std::string(kCut.substr(0, maxBytes));
  for (size_t k = 0; k < 3 && out.size() + kCut.size() > maxBytes; ++k)
    out.resize(out.size() - last[k]);
  out.append(kCut);
  return out;
}

}  // namespace lumisto::events
