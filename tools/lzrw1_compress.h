// The requesting server's LZRW1 compressor: the other half of
// server/lzrw1_decompress.h, which documents the block layout.
//
// Classic LZRW1: a 4096-entry hash table over 3-byte prefixes remembers the
// last position of each hash; a position whose remembered predecessor lies
// 1 to 4095 bytes back and matches at least 3 bytes becomes a copy of up to
// 16 bytes, any other a literal. Control words go low byte first, 16 items a
// group. When the compressed form would not be smaller than the stored form,
// the block is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumisto::peer {

// The block for `n` bytes of `data`: at most n + 4 bytes.
std::vector<uint8_t> CompressBlock(const uint8_t* data, size_t n);

}  // namespace lumisto::peer
