// Addresses for cache tests, built from their dotted parts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lumisto::testing {

// a.b.c.d in network order: its four bytes in memory are a, b, c, d.
inline uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t bytes[4] = {a, b, c, d};
  uint32_t address;
  std::memcpy(&address, bytes, 4);
  return address;
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace lumisto::testing
