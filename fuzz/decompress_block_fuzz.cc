// DecompressBlock over arbitrary blocks and rooms: the first two input bytes
// choose the room, the rest is the block. The output is a heap block of
// exactly the room, so any write past it is caught, and result and output
// must be those of plain item-by-item decoding.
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
  switch (result) {
    case lumisto::kDecompressOk:
      if (decoded >= room) std::abort();  // a stored block keeps a byte, a compressed one 17
      break;
    case lumisto::kDecompressNoRoom:
    case lumisto::kDecompressTruncated:
    case lumisto::kDecompressBadOffset:
      if (decoded != room) std::abort();  // room is written only on success
      break;
    default:
      std::abort();
  }
  return 0;
}
