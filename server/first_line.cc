#include "server/first_line.h"

#include <cstring>

#include "server/lzrw1_decompress.h"
#include "server/payload_encoder.h"
#include "server/scrambler.h"

namespace lumisto {

namespace {

constexpr uint8_t kStoredBlock = 1;
constexpr uint32_t kBlockHeader = 4;
// Room a compressed block needs beyond its output (lzrw1_decompress.h).
constexpr size_t kDecompressGuard = 17;
static_assert(kMaxRequestLine + kDecompressGuard + 1 <= kLineRoom);

// The line as it is gathered from the decoded bytes of one block after
// another.
class LineGatherer {
 public:
  explicit LineGatherer(uint8_t* line) : line_(line) {}

  // Takes decoded bytes up to the line feed, or until the line is too long.
  // `data` may be the line's own free room (a block decompressed in place):
  // bytes are only ever moved towards the line's start.
  void Take(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n && !Over(); ++i) {
      uint8_t c = data[i];
      if (c == '\n') {
        ended_ = true;
      } else if (taken_ == kMaxRequestLine) {
        tooLong_ = true;
      } else {
        ++taken_;
        if (c != '\r') line_[kept_++] = c;
      }
    }
  }
  bool Over() const { return ended_ || tooLong_; }
  bool tooLong() const { return tooLong_; }
  size_t kept() const { return kept_; }
  // Where a block may be decompressed, and how much room it may use there:
  // enough for what the line may still take, one byte more (to tell a line
  // that is too long), and the decompressor's guard.
  uint8_t* Free() { return line_ + kept_; }
  size_t FreeRoom() const { return kMaxRequestLine - taken_ + 1 + kDecompressGuard; }

 private:
  uint8_t* const line_;
  size_t kept_ = 0;   // bytes in the line
  size_t taken_ = 0;  // decoded bytes taken, carriage returns included
  bool ended_ = false;
  bool tooLong_ = false;
};

}  // namespace

FirstLine DecodeFirstLine(const std::string& key, uint8_t* body, uint32_t length, uint8_t* line,
                          size_t* lineLength, int32_t* error) {
  *lineLength = 0;
  *error = kPayloadOk;
  auto damaged = [error](int32_t code) {
    *error = code;
    return FirstLine::kDamaged;
  };
  CScrambler scrambler(key);
  LineGatherer gathered(line);
  uint32_t at = 0;
  while (at < length && !gathered.Over()) {
    const uint32_t left = length - at;
    const uint32_t probed = left < kContainerHeaderLength ? left : kContainerHeaderLength;
    size_t blockBytes;
    if (probed >= sizeof kContainerTag &&
        std::memcmp(body + at, kContainerTag, sizeof kContainerTag) == 0) {
      if (probed < kContainerHeaderLength) return damaged(kPayloadShortHeader);
      uint8_t* field = body + at + sizeof kContainerTag;
      scrambler.Unscramble(field, kContainerLengthField);
      uint32_t value = 0;
      int32_t parsed = ParseContainerLength(field, &value);
      if (parsed != kPayloadOk) return damaged(parsed);
      at += kContainerHeaderLength;
      if (length - at < value) return damaged(kPayloadShortBody);
      uint8_t* block = body + at;
      at += value;
      scrambler.Unscramble(block, value);
      if (value >= kBlockHeader && block[0] == kStoredBlock) {
        blockBytes = value - kBlockHeader;
        gathered.Take(block + kBlockHeader, blockBytes);
      } else {
        size_t room = gathered.FreeRoom();
        int result = DecompressBlock(block, value, gathered.Free(), &room);
        blockBytes = room;
        gathered.Take(gathered.Free(), room);
        // What was decoded before the decoder stopped is the line's if it
        // holds the line's end; a block that runs out of room has decoded
        // more than the line may hold.
        if (result != kDecompressOk && !gathered.Over()) {
          if (result != kDecompressNoRoom) return damaged(kPayloadDamagedBlock);
          return FirstLine::kTooLong;
        }
      }
    } else {
      blockBytes = left < kPlainBlockLength ? left : kPlainBlockLength;
      gathered.Take(body + at, blockBytes);
      at += static_cast<uint32_t>(blockBytes);
    }
    if (blockBytes == 0) break;  // a block of nothing ends the line
  }
  if (gathered.tooLong()) return FirstLine::kTooLong;
  if (gathered.kept() == 0) return FirstLine::kNoLine;
  line[gathered.kept()] = '\0';
  *lineLength = gathered.kept();
  return FirstLine::kLine;
}

}  // namespace lumisto
