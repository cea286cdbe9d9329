/*
 * Appends characters to a caller's buffer one at a time through Put. Put drops anything beyond
 * capacity and re-terminates the text after every character. Text, Hex and Dec all build on Put,
 * so a cut is silent. Callers detect a cut by comparing size() with the buffer size.
 */
#include "crash/fixed_text.h"

namespace lumisto::crash {

// One byte is reserved for the terminator.
FixedText::FixedText(char* buffer, size_t size) : buffer_(buffer), capacity_(size - 1) {
  buffer_[0] = '\0';
}

void FixedText::Put(char c) {
  if (length_ >= capacity_) return;
  buffer_[length_++] = c;
  buffer_[length_] = '\0';
}

FixedText& FixedText::Text(const char* text) {
  if (text == nullptr) return *this;
  while (*text != '\0') Put(*text++);
  return *this;
}

FixedText& FixedText::Text(const char* text, size_t length) {
  // Copying stops at a terminator even when `length` is larger.
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) Put(text[i]);
  return *this;
}

FixedText& FixedText::Hex(uint64_t value, int digits, bool upperCase) {
  const char* alphabet = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[16];
  int n = 0;
  // The do-while loop makes zero print as "0".
  do {
    reversed[n++] = alphabet[value & 0xf];
    value >>= 4;
  } while (value != 0);
  // `digits` is a minimum: Hex(0xAB, 4) gives "00AB", and longer values are never shortened.
  for (int pad = digits - n; pad > 0; --pad) Put('0');
  while (n > 0) Put(reversed[--n]);
  return *this;
}

FixedText& FixedText::Dec(int64_t value) {
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    Put('-');
    // The negation is done in unsigned arithmetic, so INT64_MIN yields 9223372036854775808 without
    // overflow. Twenty digits cover any uint64_t.
    magnitude = 0 - magnitude;
  }
  char reversed[20];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) Put(reversed[--n]);
  return *this;
}

}  // namespace lumisto::crash
