// The requesting server's payload container writer: the sending half of
// server/payload_encoder.h, which documents the container layout.
//
// Each block of data becomes one container: the tag, the compressed block's
// length as "%11d", and the compressed block, the last two scrambled. One
// writer is one stream: its scrambler runs on across every container it
// writes, as the reader's does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/payload_encoder.h"
#include "server/scrambler.h"

namespace lumisto::peer {

// How encode cuts its input: one container per this many bytes (the last
// one shorter). A compressed block is at most its input + 4 bytes, well
// within the kMaxContainerBody bytes a container may carry.
inline constexpr size_t kEncodeBlockInput = 1024 * 1024;
// The most data one container can carry whatever it compresses to.
inline constexpr size_t kMaxContainerInput = kMaxContainerBody - 4;

class ContainerWriter {
 public:
  explicit ContainerWriter(const std::string& key) : scrambler_(key) {}

  // Appends one container holding `n` bytes of `data` to `out`. False (and
  // nothing appended) when n is above kMaxContainerInput.
  bool Append(const uint8_t* data, size_t n, std::vector<uint8_t>* out);

 private:
  CScrambler scrambler_;
};

// A whole stream: `data` cut into containers of kEncodeBlockInput bytes;
// empty data gives one container holding an empty block.
std::vector<uint8_t> EncodeStream(const std::string& key, const uint8_t* data, size_t n,
                                  size_t blockInput = kEncodeBlockInput);

}  // namespace lumisto::peer
