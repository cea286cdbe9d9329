// Decoding of one LZRW1 block, the body of every payload container.
//
// Block layout:
//
//   offset 0   1 byte   flag: 1 = stored (the data follows unchanged),
//                       anything else = compressed items follow
//   offset 1   3 bytes  reserved (written as zero, ignored)
//   offset 4   rest     the items, or the stored data
//
// Compressed items come in groups: a 16-bit control word, low byte first,
// then up to 16 items, bit 0 of the control word describing the first.
//   bit 0: a literal, one byte copied unchanged;
//   bit 1: a copy, two bytes: first byte = offset bits 11..8 (high nibble)
//          and length - 1 (low nibble); second byte = offset bits 7..0.
//          The copy repeats `length` bytes starting `offset` (1 to 4095)
//          bytes back in the output, one byte at a time, so it may overlap
//          what it writes.
// Every group but the last holds 16 items; a trailing control word without
// items is not written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumisto {

enum DecompressResult : int {
  kDecompressOk = 0,
  kDecompressNoRoom = -1,    // the output room is too small; retry with more
  kDecompressTruncated = 1,  // shorter than the header, an item or control word runs past
                             // the end, or a copy with offset 0
  kDecompressBadOffset = 2,  // a copy reaches back before the output's start
};

// Decodes `block` (blockLength bytes) into `output`, which offers `*room`
// bytes; on success `*room` becomes the decoded length. On any other result
// `*room` becomes the length of the output decoded before the decoder
// stopped, a correct beginning of the block's data: everything before the
// damage of a damaged block, and with no room at least `*room` - 16 bytes
// (all but one byte of the room for a stored block), so that a reader that
// wants only the beginning of a block can stop early and still use it.
//
// Exactly bounded: nothing is written at or past output + *room and nothing
// is read before output or outside the block, whatever the block holds. A
// compressed block is decoded only while 16 bytes of room remain (the
// longest item), so each item is written without a check of its own: a
// compressed block needs room for its decoded length plus 17 bytes, a stored
// one for its length plus 1.
int DecompressBlock(const uint8_t* block, size_t blockLength, uint8_t* output, size_t* room);

}  // namespace lumisto
