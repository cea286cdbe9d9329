// Bounded formatting of the agent's messages.
//
// Messages are built in fixed-size buffers, so a text longer than its buffer
// is cut, not grown: an administrator sees the same cut text whatever the
// names in it.
#pragma once

#include <cstddef>
#include <string>

namespace lumisto {

// The buffer of an ordinary message, terminator included.
inline constexpr size_t kMessageBufferSize = 256;
// The buffer of a message of the message framing, terminator included.
inline constexpr size_t kFramingMessageBufferSize = 128;

// Formats like snprintf into a buffer of `bufferSize` bytes and returns the
// result: texts longer than bufferSize - 1 characters are cut.
std::string FormatBounded(size_t bufferSize, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace lumisto
