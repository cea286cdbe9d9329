// The requesting server's side of the message framing (the layout is in
// server/dc_protocol.h): building request frames and reading reply headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/dc_protocol.h"

namespace lumisto::peer {

inline constexpr size_t kHeaderLength = kFrameHeaderLength;

// One frame: marker, length big-endian, eight zero bytes, type, body.
std::vector<uint8_t> BuildFrame(uint8_t type, const uint8_t* body, size_t n);

struct FrameHeader {
  uint8_t type = 0;
  uint32_t length = 0;
};
// False when the marker is wrong.
bool ParseFrameHeader(const uint8_t header[kHeaderLength], FrameHeader* parsed);

// The body of a text request: the text and CR LF, as one container stream
// scrambled with `key`, or as the plain bytes when `plain`.
std::vector<uint8_t> TextRequestBody(const std::string& text, const std::string& key, bool plain);

// The body of a logons-since request: `since`, little-endian.
std::vector<uint8_t> LogonsSinceBody(uint32_t since);

}  // namespace lumisto::peer
