// The payload reader: decodes the body of a text request into lines.
//
// The agent itself takes only a request's first line, and decodes no
// further (first_line.h, which reads the same format); this reader decodes
// whole streams, for lumisto-query's decode command, and is what the first
// line is checked against.
//
// A body is a stream of blocks, each either a payload container or plain
// bytes:
//
//   container   offset 0   7 bytes   tag "crp1.0" and a NUL, not scrambled
//               offset 7   11 bytes  body length as decimal text, the form of
//                                    "%11d" (leading spaces), scrambled
//               offset 18  length    one LZRW1 block (lzrw1_decompress.h),
//                                    scrambled
//   plain       anything that does not begin with the 7 tag bytes: the data
//               as it is, read in pieces of at most 20480 bytes
//
// The scrambler (scrambler.h) runs on without restarting across the length
// field, the body and every later block of the stream. A container's length
// is 1 to 10000000; its data is decoded into a buffer of five times the body,
// grown by a third while the block needs more.
//
// Lines: GetLine gathers the bytes up to the next line feed (CR dropped,
// LF consumed), continuing into the next block when a block ends without
// one; CopyLine hands the gathered line out and empties it.
//
// Memory exhaustion is an error code (kPayloadNoMemory), never an exception.
// An encoder belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/scrambler.h"

namespace lumisto {

enum PayloadError : int32_t {
  kPayloadOk = 0,
  kPayloadShortHeader = -1,   // a block begins with the tag but has fewer than 18 bytes
  kPayloadBadLength = -2,     // the length field holds another character, or is 0 or > 10000000
  kPayloadShortBody = -3,     // the length passes 200000000 while parsed, or the body is cut short
  kPayloadNoMemory = -4,      // a buffer could not be allocated
  kPayloadDamagedBlock = -5,  // the block does not decompress
};

inline constexpr char kContainerTag[7] = {'c', 'r', 'p', '1', '.', '0', '\0'};
inline constexpr uint32_t kContainerHeaderLength = 18;
inline constexpr uint32_t kContainerLengthField = 11;
inline constexpr uint32_t kMaxContainerBody = 10000000;
inline constexpr uint32_t kPlainBlockLength = 20480;

// Reads a container's length field, already unscrambled
// (kContainerLengthField characters): kPayloadOk with the body length in
// `*length`, or the error code the field makes (kPayloadBadLength,
// kPayloadShortBody).
int32_t ParseContainerLength(const uint8_t* field, uint32_t* length);

class CPayloadEncoder {
 public:
  // Expands `key` (1 to 127 characters). Nothing is read until Fill.
  explicit CPayloadEncoder(const std::string& key);
  virtual ~CPayloadEncoder();
  CPayloadEncoder(const CPayloadEncoder&) = delete;
  CPayloadEncoder& operator=(const CPayloadEncoder&) = delete;

  // Gathers the next line; returns the gathered line's length, 0 when there
  // is none (no data left, or the data continues with CR LF, which is then
  // stepped over). A line not taken out by CopyLine is extended by the next
  // GetLine.
  uint32_t GetLine();
  // Copies the gathered line and a NUL into `buffer` and empties the line;
  // returns the length copied, 0 when `size` < line length + 1, or the error
  // code when one is set.
  int32_t CopyLine(char* buffer, uint32_t size);

  int32_t error() const { return error_; }
  bool endOfInput() const { return endOfInput_; }
  // Whether the current block was a container.
  bool container() const { return container_; }

  // The decoded bytes of the current block, whole (for tools that want the
  // data rather than lines), and the step to the next block.
  const uint8_t* blockData() const { return data_; }
  uint32_t blockLength() const { return dataLength_; }
  void NextBlock() { Fill(); }

 protected:
  // Delivers up to `count` raw bytes; returns how many. Sets end of input
  // (SetEndOfInput) once the source is exhausted.
  virtual uint32_t ReadRaw(uint8_t* buffer, uint32_t count) = 0;
  // Decodes the next block of the raw source into the data buffer.
  void Fill();
  void SetEndOfInput() { endOfInput_ = true; }

 private:
  void SetError(int32_t code);
  void FillContainer(uint32_t probed);
  void FillPlain(uint32_t probed);
  // Grows the line buffer so that it can take the rest of the data buffer.
  bool EnsureLineRoom();

  int32_t error_ = kPayloadOk;
  uint32_t dataLength_ = 0;
  uint32_t cursor_ = 0;
  uint8_t* data_ = nullptr;  // malloc'd
  uint8_t* raw_ = nullptr;   // malloc'd
  bool endOfInput_ = false;
  uint8_t* line_ = nullptr;  // malloc'd, lineCapacity_ + 1 bytes
  size_t lineLength_ = 0;
  size_t lineCapacity_ = 0;
  CScrambler scrambler_;
  bool container_ = false;
};

// A payload reader over a memory block owned by the caller, which must
// outlive the reader. Decodes the first block at construction.
class CMemoryPayloadEncoder : public CPayloadEncoder {
 public:
  CMemoryPayloadEncoder(const std::string& key, const uint8_t* data, uint32_t length);

 protected:
  uint32_t ReadRaw(uint8_t* buffer, uint32_t count) override;

 private:
  const uint8_t* input_;
  uint32_t consumed_ = 0;
  uint32_t length_;
};

}  // namespace lumisto
