#include "tools/lzrw1_compress.h"

#include <array>
#include <cstring>

namespace lumisto::peer {

namespace {

constexpr size_t kHeaderLength = 4;
constexpr uint8_t kFlagCompressed = 0;
constexpr uint8_t kFlagStored = 1;
constexpr size_t kHashEntries = 4096;
constexpr size_t kMaxOffset = 4095;
constexpr size_t kMinCopy = 3;
constexpr size_t kMaxCopy = 16;
// A group is at most a control word and sixteen 2-byte copies.
constexpr size_t kMaxGroup = 2 + 16 * 2;
constexpr uint32_t kNoPosition = UINT32_MAX;

inline size_t Hash(const uint8_t* p) {
  uint32_t v = ((((uint32_t{p[0]} << 4) ^ p[1]) << 4) ^ p[2]);
  return ((40543u * v) >> 4) & (kHashEntries - 1);
}

std::vector<uint8_t> Stored(const uint8_t* data, size_t n) {
  std::vector<uint8_t> block(kHeaderLength + n, 0);
  block[0] = kFlagStored;
  if (n > 0) std::memcpy(block.data() + kHeaderLength, data, n);
  return block;
}

}  // namespace

std::vector<uint8_t> CompressBlock(const uint8_t* data, size_t n) {
  // Compression pays only below the stored form's length.
  const size_t limit = kHeaderLength + n;
  std::vector<uint8_t> block(limit + kMaxGroup);
  uint8_t* out = block.data();
  out[0] = kFlagCompressed;
  out[1] = out[2] = out[3] = 0;
  size_t d = kHeaderLength;

  // Positions fit 32 bits for any block the container carries.
  std::array<uint32_t, kHashEntries> table;
  table.fill(kNoPosition);

  size_t p = 0;
  while (p < n) {
    if (d >= limit) return Stored(data, n);
    size_t controlAt = d;
    d += 2;
    uint32_t control = 0;
    for (int bit = 0; bit < 16 && p < n; ++bit) {
      if (n - p >= kMinCopy) {
        size_t h = Hash(data + p);
        uint32_t candidate = table[h];
        table[h] = static_cast<uint32_t>(p);
        if (candidate != kNoPosition && p - candidate <= kMaxOffset) {
          const uint8_t* a = data + candidate;
          const uint8_t* b = data + p;
          if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) {
            size_t most = n - p < kMaxCopy ? n - p : kMaxCopy;
            size_t length = kMinCopy;
            while (length < most && a[length] == b[length]) ++length;
            size_t offset = p - candidate;
            out[d++] = static_cast<uint8_t>(((offset >> 4) & 0xF0) | (length - 1));
            out[d++] = static_cast<uint8_t>(offset & 0xFF);
            control |= 1u << bit;
            p += length;
            continue;
          }
        }
      }
      out[d++] = data[p++];
    }
    out[controlAt] = static_cast<uint8_t>(control & 0xFF);
    out[controlAt + 1] = static_cast<uint8_t>(control >> 8);
  }
  if (d >= limit) return Stored(data, n);
  block.resize(d);
  return block;
}

}  // namespace lumisto::peer
