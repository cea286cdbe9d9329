#include "server/payload_encoder.h"

#include <cstdlib>
#include <cstring>

#include "server/lzrw1_decompress.h"

namespace lumisto {

namespace {

// The length field's value is refused past this while it is being parsed,
// before it could overflow.
constexpr uint32_t kMaxParsedLength = 200000000;
// Extra bytes allocated beyond what a buffer must hold.
constexpr size_t kSlack = 256;
constexpr size_t kLineGrowth = 524289;

// Resizes a malloc'd block; on failure the old block is freed and null
// returned, so the caller holds either the new block or nothing.
uint8_t* Remake(uint8_t* block, size_t size) {
  void* grown = std::realloc(block, size == 0 ? 1 : size);
  if (grown == nullptr) std::free(block);
  return static_cast<uint8_t*>(grown);
}

}  // namespace

int32_t ParseContainerLength(const uint8_t* field, uint32_t* length) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < kContainerLengthField; ++i) {
    uint8_t c = field[i];
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint32_t>(c - '0');
    } else if (c != ' ') {
      return kPayloadBadLength;
    }
    if (value > kMaxParsedLength) return kPayloadShortBody;
  }
  if (value == 0 || value > kMaxContainerBody) return kPayloadBadLength;
  *length = value;
  return kPayloadOk;
}

CPayloadEncoder::CPayloadEncoder(const std::string& key) : scrambler_(key) {}

CPayloadEncoder::~CPayloadEncoder() {
  std::free(data_);
  std::free(raw_);
  std::free(line_);
}

void CPayloadEncoder::SetError(int32_t code) {
  error_ = code;
  endOfInput_ = true;
  dataLength_ = 0;
  cursor_ = 0;
}

void CPayloadEncoder::Fill() {
  dataLength_ = 0;
  cursor_ = 0;
  if (endOfInput_) return;
  raw_ = Remake(raw_, kContainerHeaderLength + 10);
  if (raw_ == nullptr) return SetError(kPayloadNoMemory);
  uint32_t n = ReadRaw(raw_, kContainerHeaderLength);
  if (n >= sizeof kContainerTag && std::memcmp(raw_, kContainerTag, sizeof kContainerTag) == 0) {
    FillContainer(n);
  } else {
    FillPlain(n);
  }
}

void CPayloadEncoder::FillContainer(uint32_t probed) {
  container_ = true;
  if (probed < kContainerHeaderLength) return SetError(kPayloadShortHeader);

  uint8_t* field = raw_ + sizeof kContainerTag;
  scrambler_.Unscramble(field, kContainerLengthField);
  uint32_t value = 0;
  int32_t parsed = ParseContainerLength(field, &value);
  if (parsed != kPayloadOk) return SetError(parsed);

  raw_ = Remake(raw_, value + kSlack);
  if (raw_ == nullptr) return SetError(kPayloadNoMemory);
  uint32_t m = ReadRaw(raw_, value);
  if (m < value) return SetError(kPayloadShortBody);
  scrambler_.Unscramble(raw_, m);

  // Sized for typical text in one pass; grown by a third while the block
  // answers that the room is too small (it always fits in the end: a block
  // cannot decode to more than 8 bytes per byte).
  size_t room = size_t{5} * m;
  data_ = Remake(data_, room);
  for (;;) {
    if (data_ == nullptr) return SetError(kPayloadNoMemory);
    size_t decoded = room;
    int result = DecompressBlock(raw_, m, data_, &decoded);
    if (result == kDecompressOk) {
      dataLength_ = static_cast<uint32_t>(decoded);
      return;
    }
    if (result != kDecompressNoRoom) return SetError(kPayloadDamagedBlock);
    room = (4 * room) / 3;
    data_ = Remake(data_, room + kSlack);
  }
}

void CPayloadEncoder::FillPlain(uint32_t probed) {
  container_ = false;
  data_ = Remake(data_, kPlainBlockLength + 10);
  if (data_ == nullptr) return SetError(kPayloadNoMemory);
  std::memcpy(data_, raw_, probed);
  uint32_t more = ReadRaw(data_ + probed, kPlainBlockLength - probed);
  dataLength_ = probed + more;
}

bool CPayloadEncoder::EnsureLineRoom() {
  size_t left = dataLength_ - cursor_;
  if (lineCapacity_ - lineLength_ >= left + 1) return true;
  size_t capacity = lineCapacity_ + (left <= kLineGrowth - 1 ? kLineGrowth : 2 * left + 1);
  line_ = Remake(line_, capacity + 1);
  if (line_ == nullptr) {
    lineLength_ = 0;
    lineCapacity_ = 0;
    SetError(kPayloadNoMemory);
    return false;
  }
  lineCapacity_ = capacity;
  return true;
}

uint32_t CPayloadEncoder::GetLine() {
  if (dataLength_ == 0 || cursor_ >= dataLength_) return 0;
  if (dataLength_ - cursor_ >= 2 && data_[cursor_] == '\r' && data_[cursor_ + 1] == '\n') {
    cursor_ += 2;
    return 0;
  }
  if (!EnsureLineRoom()) return 0;
  for (;;) {
    while (cursor_ < dataLength_) {
      uint8_t c = data_[cursor_++];
      if (c == '\n') return static_cast<uint32_t>(lineLength_);
      if (c != '\r') line_[lineLength_++] = c;
    }
    if (endOfInput_) return static_cast<uint32_t>(lineLength_);
    Fill();
    if (dataLength_ == 0) return static_cast<uint32_t>(lineLength_);
    if (!EnsureLineRoom()) return 0;
  }
}

int32_t CPayloadEncoder::CopyLine(char* buffer, uint32_t size) {
  if (error_ != kPayloadOk) return error_;
  if (size < lineLength_ + 1) return 0;
  if (lineLength_ > 0) std::memcpy(buffer, line_, lineLength_);
  buffer[lineLength_] = '\0';
  int32_t copied = static_cast<int32_t>(lineLength_);
  lineLength_ = 0;
  return copied;
}

CMemoryPayloadEncoder::CMemoryPayloadEncoder(const std::string& key, const uint8_t* data,
                                             uint32_t length)
    : CPayloadEncoder(key), input_(data), length_(length) {
  Fill();
}

uint32_t CMemoryPayloadEncoder::ReadRaw(uint8_t* buffer, uint32_t count) {
  if (error() != kPayloadOk) return 0;
  uint32_t left = length_ - consumed_;
  uint32_t n = count < left ? count : left;
  if (count >= left) SetEndOfInput();
  if (n > 0) std::memcpy(buffer, input_ + consumed_, n);
  consumed_ += n;
  return n;
}

}  // namespace lumisto
