#include "tools/container_writer.h"

#include <cstdio>

#include "server/payload_encoder.h"
#include "tools/lzrw1_compress.h"

namespace lumisto::peer {

bool ContainerWriter::Append(const uint8_t* data, size_t n, std::vector<uint8_t>* out) {
  if (n > kMaxContainerInput) return false;
  std::vector<uint8_t> block = CompressBlock(data, n);
  char field[12];
  std::snprintf(field, sizeof field, "%11d", static_cast<int>(block.size()));
  size_t start = out->size();
  out->insert(out->end(), kContainerTag, kContainerTag + sizeof kContainerTag);
  out->insert(out->end(), field, field + 11);
  out->insert(out->end(), block.begin(), block.end());
  scrambler_.Scramble(out->data() + start + sizeof kContainerTag, 11 + block.size());
  return true;
}

std::vector<uint8_t> EncodeStream(const std::string& key, const uint8_t* data, size_t n,
                                  size_t blockInput) {
  if (blockInput == 0 || blockInput > kMaxContainerInput) blockInput = kEncodeBlockInput;
  ContainerWriter writer(key);
  std::vector<uint8_t> stream;
  size_t done = 0;
  do {
    size_t piece = n - done < blockInput ? n - done : blockInput;
    writer.Append(data + done, piece, &stream);
    done += piece;
  } while (done < n);
  return stream;
}

}  // namespace lumisto::peer
