// The first line of a text request: the body decoded only as far as the
// agent uses it.
//
// A text request's body is a stream of blocks, payload containers or plain
// bytes (payload_encoder.h). Only its first line is ever used, so decoding
// stops at the first line feed: the blocks after it are not looked at, and
// a container's block is decompressed no further than the line needs. The
// line's decoded bytes (carriage returns included, the line feed not) may
// number at most kMaxRequestLine; past that the request is refused without
// decoding more. So one request needs its body and kLineRoom bytes, however
// far its containers would expand.
//
// What is read, as the payload reader reads it:
//   - each block is a container when its first 7 bytes are the tag, plain
//     otherwise (at most 20480 bytes);
//   - one scrambler runs on across the length fields and blocks of all
//     containers;
//   - carriage returns are dropped from the line; a line feed ends it; the
//     end of the body or a block that decodes to nothing ends it too;
//   - a line of nothing but carriage returns (or none) is no line;
//   - a container whose header or length field is wrong, whose body is cut
//     short, or whose block is damaged before the line's end refuses the
//     request (the error codes of payload_encoder.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumisto {

// The longest first line of a request, in decoded bytes: 64 KiB.
inline constexpr size_t kMaxRequestLine = 64 * 1024;
// The room DecodeFirstLine needs for the line: the longest line, the
// decompressor's guard and a terminator.
inline constexpr size_t kLineRoom = kMaxRequestLine + 32;

enum class FirstLine {
  kLine,     // a line of at least one byte
  kNoLine,   // the first line is empty
  kTooLong,  // more than kMaxRequestLine decoded bytes before a line feed
  kDamaged,  // a container that cannot be read; `*error` says why
};

// Decodes the first line of `body` (`length` bytes) into `line`, which
// offers kLineRoom bytes; on kLine `*lineLength` is its length and a NUL
// follows it. The containers of `body` are unscrambled in place: the body is
// spent. `key`: the payload key.
FirstLine DecodeFirstLine(const std::string& key, uint8_t* body, uint32_t length, uint8_t* line,
                          size_t* lineLength, int32_t* error);

}  // namespace lumisto
