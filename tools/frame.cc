#include "tools/frame.h"

#include <cstring>

#include "tools/container_writer.h"

namespace lumisto::peer {

std::vector<uint8_t> BuildFrame(uint8_t type, const uint8_t* body, size_t n) {
  std::vector<uint8_t> frame(kHeaderLength + n);
  WriteFrameHeader(frame.data(), type, static_cast<uint32_t>(n));
  if (n > 0) std::memcpy(frame.data() + kHeaderLength, body, n);
  return frame;
}

bool ParseFrameHeader(const uint8_t header[kHeaderLength], FrameHeader* parsed) {
  if (header[0] != FrameMarker) return false;
  parsed->length = (uint32_t{header[1]} << 24) | (uint32_t{header[2]} << 16) |
                   (uint32_t{header[3]} << 8) | header[4];
  parsed->type = header[13];
  return true;
}

std::vector<uint8_t> TextRequestBody(const std::string& text, const std::string& key, bool plain) {
  std::string line = text + "\r\n";
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  if (plain) return std::vector<uint8_t>(bytes, bytes + line.size());
  return EncodeStream(key, bytes, line.size());
}

std::vector<uint8_t> LogonsSinceBody(uint32_t since) {
  return {static_cast<uint8_t>(since), static_cast<uint8_t>(since >> 8),
          static_cast<uint8_t>(since >> 16), static_cast<uint8_t>(since >> 24)};
}

}  // namespace lumisto::peer
