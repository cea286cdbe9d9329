// DecompressBlock over arbitrary blocks and rooms: the first two input bytes
// choose the room, the rest is the block. The output is a heap block of
// exactly the room, so any write past it is caught, and result and output
// must be those of plain item-by-item decoding; on any other result the
// output it reports must be a correct beginning of the block's data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "server/lzrw1_decompress.h"
#include "tests/server/plain_lzrw1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t room = (size_t{data[0]} << 8) | data[1];
  data += 2;
  size -= 2;
  std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(block.get(), data, size);
  std::unique_ptr<uint8_t[]> output(new uint8_t[room ? room : 1]);
  size_t decoded = room;
  int result = lumisto::DecompressBlock(block.get(), size, output.get(), &decoded);
  std::string expected;
  if (result != lumisto::testing::PlainDecompress(block.get(), size, room, &expected)) std::abort();
  if (result == lumisto::kDecompressOk &&
      (decoded != expected.size() || std::memcmp(output.get(), expected.data(), decoded) != 0))
    std::abort();
  // Whatever the result, the output it reports is a correct beginning of
  // what the block holds (decoded here without a room to run out of).
  std::string truth;
  int whole = lumisto::testing::PlainDecompress(block.get(), size, SIZE_MAX, &truth);
  if (decoded > room || decoded > truth.size() ||
      std::memcmp(output.get(), truth.data(), decoded) != 0)
    std::abort();
  switch (result) {
    case lumisto::kDecompressOk:
      if (decoded >= room) std::abort();  // a stored block keeps a byte, a compressed one 17
      break;
    case lumisto::kDecompressNoRoom:
      // All the room but the guard, or all but one byte of a stored block.
      if (decoded + (size >= 4 && block[0] == 1 ? 1 : 16) < room) std::abort();
      break;
    case lumisto::kDecompressTruncated:
    case lumisto::kDecompressBadOffset:
      // Everything before the damage.
      if (whole != result || decoded != truth.size()) std::abort();
      break;
    default:
      std::abort();
  }
  return 0;
}
