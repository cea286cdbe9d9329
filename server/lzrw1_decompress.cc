#include "server/lzrw1_decompress.h"

#include <cstddef>
#include <cstring>

namespace lumisto {

namespace {

constexpr size_t kHeaderLength = 4;
constexpr uint8_t kFlagStored = 1;
// The longest item writes 16 bytes; decoding stops this far before the end
// of the room so that no item needs a bounds check of its own.
constexpr size_t kGuard = 16;
// A control word is held with this bit above its 16 item bits: when only the
// marker is left, the group is done.
constexpr uint32_t kControlMarker = 0x10000;

// Repeats `length` bytes from `offset` back, as a byte-by-byte copy would
// (so a short offset repeats a pattern). May write up to 16 bytes: the guard
// leaves room for that.
inline void CopyBack(uint8_t* out, uint32_t offset, uint32_t length) {
  const uint8_t* src = out - offset;
  if (offset >= 16) {
    std::memcpy(out, src, 16);
  } else if (offset >= 8) {
    // Each 8-byte piece reads only bytes written before it.
    std::memcpy(out, src, 8);
    std::memcpy(out + 8, src + 8, 8);
  } else {
    for (uint32_t i = 0; i < length; ++i) out[i] = src[i];
  }
}

// Every way out of a compressed block reports how much output is decoded.
inline int Stop(int result, const uint8_t* out, const uint8_t* output, size_t* room) {
  *room = static_cast<size_t>(out - output);
  return result;
}

}  // namespace

int DecompressBlock(const uint8_t* block, size_t blockLength, uint8_t* output, size_t* room) {
  if (blockLength < kHeaderLength) {
    *room = 0;
    return kDecompressTruncated;
  }
  const uint8_t* in = block + kHeaderLength;
  const uint8_t* const end = block + blockLength;

  if (block[0] == kFlagStored) {
    size_t n = blockLength - kHeaderLength;
    const bool fits = n < *room;
    if (!fits) n = *room > 0 ? *room - 1 : 0;
    std::memcpy(output, in, n);
    *room = n;
    return fits ? kDecompressOk : kDecompressNoRoom;
  }

  uint8_t* out = output;
  uint8_t* const guard = *room > kGuard ? output + (*room - kGuard) : output;
  uint32_t control = 1;  // no bits left: the first item reads a control word

  // Fast part: while the block holds a control word, a whole group of
  // literals and a copy item more, and the room holds two 16-byte stores
  // before the guard, no item can run past either end. Each round takes the
  // run of literals up to the next copy (possibly none) with one 16-byte
  // store, then that copy, so whether an item is a literal or a copy is
  // never a branch of its own: that branch, taken at random on real data,
  // is what limits a decoder that goes item by item. The rest of the block
  // is decoded item by item below, with every check.
  constexpr ptrdiff_t kFastInput = 2 + 16 + 2;
  constexpr ptrdiff_t kFastOutput = 2 * 16;
  while (end - in >= kFastInput && guard - out >= kFastOutput) {
    if (control == 1) {
      control = kControlMarker | in[0] | (uint32_t{in[1]} << 8);
      in += 2;
    }
    uint32_t run = static_cast<uint32_t>(__builtin_ctz(control));
    std::memcpy(out, in, 16);
    out += run;
    in += run;
    control >>= run;
    if (control == 1) continue;  // the group ended with literals
    uint32_t offset = ((uint32_t{in[0]} & 0xF0) << 4) | in[1];
    uint32_t length = (in[0] & 0x0F) + 1u;
    in += 2;
    // One comparison for both faults: offset 0 wraps around to the top.
    if (size_t{offset} - 1 >= static_cast<size_t>(out - output))
      return Stop(offset == 0 ? kDecompressTruncated : kDecompressBadOffset, out, output, room);
    CopyBack(out, offset, length);
    out += length;
    control >>= 1;
  }

  while (in != end) {
    if (out >= guard) return Stop(kDecompressNoRoom, out, output, room);
    if (control == 1) {
      if (end - in < 2) return Stop(kDecompressTruncated, out, output, room);
      control = kControlMarker | in[0] | (uint32_t{in[1]} << 8);
      in += 2;
    }
    if (control & 1) {
      if (end - in < 2) return Stop(kDecompressTruncated, out, output, room);
      uint32_t offset = ((uint32_t{in[0]} & 0xF0) << 4) | in[1];
      uint32_t length = (in[0] & 0x0F) + 1u;
      in += 2;
      // Offset 0 would copy a byte not yet written.
      if (offset == 0) return Stop(kDecompressTruncated, out, output, room);
      if (offset > static_cast<size_t>(out - output))
        return Stop(kDecompressBadOffset, out, output, room);
      CopyBack(out, offset, length);
      out += length;
      control >>= 1;
    } else {
      // The literals up to the next copy (or the group's end) in one copy:
      // at most 16 bytes, which the guard leaves room for. Passing the
      // guard part-way through the run ends in "no room" as it would item
      // by item, since nothing but more output can follow.
      size_t available = static_cast<size_t>(end - in);
      if (available == 0)
        return Stop(kDecompressTruncated, out, output, room);  // a control word with no item
      uint32_t run = static_cast<uint32_t>(__builtin_ctz(control));
      if (run > available) run = static_cast<uint32_t>(available);
      if (available >= 16) {
        std::memcpy(out, in, 16);
      } else {
        std::memcpy(out, in, run);
      }
      out += run;
      in += run;
      control >>= run;
    }
  }
  if (out >= guard) return Stop(kDecompressNoRoom, out, output, room);
  return Stop(kDecompressOk, out, output, room);
}

}  // namespace lumisto
