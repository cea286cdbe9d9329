// LZRW1 decoding written plainly, item by item and byte by byte, with every
// check before every item: what the agent's decoder, with its faster paths,
// must agree with in result and output. Used by the decoder's tests and its
// fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumisto::testing {

// The result DecompressBlock gives for `block` and `room`; on 0, `*output`
// holds the decoded bytes, otherwise those decoded before decoding stopped
// (none for a stored block).
inline int PlainDecompress(const uint8_t* block, size_t size, size_t room, std::string* output) {
  output->clear();
  if (size < 4) return 1;
  if (block[0] == 1) {
    if (size - 4 >= room) return -1;
    output->assign(reinterpret_cast<const char*>(block) + 4, size - 4);
    return 0;
  }
  std::string& out = *output;
  const size_t guard = room > 16 ? room - 16 : 0;
  size_t i = 4;
  uint32_t control = 0;
  int bitsLeft = 0;
  while (i < size) {
    if (out.size() >= guard) return -1;
    if (bitsLeft == 0) {
      if (size - i < 2) return 1;
      control = block[i] | (uint32_t{block[i + 1]} << 8);
      i += 2;
      bitsLeft = 16;
    }
    if (control & 1) {
      if (size - i < 2) return 1;
      size_t offset = ((size_t{block[i]} & 0xF0) << 4) | block[i + 1];
      size_t length = (block[i] & 0x0F) + 1u;
      i += 2;
      if (offset == 0) return 1;
      if (offset > out.size()) return 2;
      for (size_t k = 0; k < length; ++k) out.push_back(out[out.size() - offset]);
    } else {
      if (i == size) return 1;
      out.push_back(static_cast<char>(block[i++]));
    }
    control >>= 1;
    --bitsLeft;
  }
  if (out.size() >= guard) return -1;
  return 0;
}

}  // namespace lumisto::testing
