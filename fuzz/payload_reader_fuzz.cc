// The payload reader over arbitrary bodies, two ways: the input as it is
// (containers or plain bytes, as the requesting server sends them), and the
// input wrapped as the scrambled body of a container with an honest length
// field, so that the decompressor behind the container is reached with
// arbitrary blocks. Every line is taken out as the message framing does.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/payload_encoder.h"
#include "server/scrambler.h"

namespace {

void ReadAll(const uint8_t* data, size_t size) {
  lumisto::CMemoryPayloadEncoder reader(lumisto::kDefaultPayloadKey, data,
                                        static_cast<uint32_t>(size));
  int zeros = 0;
  for (int i = 0; i < 64 && zeros < 2; ++i) {
    uint32_t n = reader.GetLine();
    if (n == 0) {
      ++zeros;
      continue;
    }
    zeros = 0;
    std::vector<char> line(n + 1);
    int32_t copied = reader.CopyLine(line.data(), n + 1);
    if (copied < 0) {
      if (copied != reader.error()) std::abort();
      break;
    }
    if (static_cast<uint32_t>(copied) != n || line[n] != '\0') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  ReadAll(data, size);

  std::vector<uint8_t> wrapped(lumisto::kContainerTag, lumisto::kContainerTag + 7);
  std::string field = std::to_string(size);
  field.insert(0, 11 - field.size(), ' ');
  wrapped.insert(wrapped.end(), field.begin(), field.end());
  wrapped.insert(wrapped.end(), data, data + size);
  lumisto::CScrambler(lumisto::kDefaultPayloadKey).Scramble(wrapped.data() + 7, 11 + size);
  ReadAll(wrapped.data(), wrapped.size());
  return 0;
}
