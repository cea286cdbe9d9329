// Text built in a fixed buffer, for code that runs inside a fault handler
// and so may neither allocate nor call the formatted-output functions of the
// C library (which may allocate and lock). Text that does not fit is cut.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumisto::crash {

class FixedText {
 public:
  // `buffer` (of `size` bytes, at least 1) is borrowed and always holds a
  // terminated text.
  FixedText(char* buffer, size_t size);

  FixedText& Text(const char* text);
  FixedText& Text(const char* text, size_t length);
  // `value` in hexadecimal with at least `digits` digits (zero-padded).
  FixedText& Hex(uint64_t value, int digits, bool upperCase = true);
  FixedText& Dec(int64_t value);

  const char* c_str() const { return buffer_; }
  size_t size() const { return length_; }

 private:
  void Put(char c);
  char* buffer_;
  size_t capacity_;  // characters, terminator excluded
  size_t length_ = 0;
};

// A FixedText with its own storage of N bytes.
template <size_t N>
class TextBuffer : public FixedText {
 public:
  TextBuffer() : FixedText(storage_, N) {}
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

 private:
  char storage_[N];
};

}  // namespace lumisto::crash
