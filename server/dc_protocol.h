// Message framing of the agent protocol: one TCP connection with the
// requesting server as a sequence of messages.
//
// Frame layout (offsets in bytes):
//
//   0   1 byte    marker 0x4F
//   1   4 bytes   body length, unsigned, big-endian
//   5   8 bytes   reserved: written as zero, ignored when read
//   13  1 byte    message type
//   14  length    body
//
// Nothing else delimits frames. Types 4 and 6 carry raw bytes both ways.
// Every other type carries a text: a request's body goes through the
// payload reader (payload_encoder.h: a container or plain bytes) and only its
// first line is taken; a reply's text goes out plain with one line feed.
//
// Requests are read with one first receive of at most 128 bytes (a short
// request arrives whole in one call), then the rest of the body in pieces of
// at most 4096 bytes straight into its buffer. A declared body longer than
// kMaxRequestBody is refused before anything is allocated, as a failed
// allocation: the length field is the peer's to choose.
//
// CDCProtocol keeps no per-connection state: any number of workers use one
// at a time, each with its own socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/event_sink.h"
#include "cache/byte_buffer.h"
#include "server/blocking_socket.h"
#include "server/scrambler.h"

namespace lumisto {

inline constexpr uint8_t FrameMarker = 0x4F;
inline constexpr uint32_t kFrameHeaderLength = 14;

enum MessageType : uint8_t {
  MSG_FAILURE = 0,
  MSG_USERS = 1,
  MSG_GROUPS = 2,
  MSG_PING = 4,
  MSG_USER_GROUPS = 5,
  MSG_LOGONS_SINCE = 6,
};

// Types whose bodies travel as raw bytes; all others carry a text.
inline bool IsRawMessageType(uint8_t type) { return type == MSG_PING || type == MSG_LOGONS_SINCE; }

// Fills `header` for a message of `type` with a body of `bodyLength` bytes.
void WriteFrameHeader(uint8_t header[kFrameHeaderLength], uint8_t type, uint32_t bodyLength);

// The largest request body the agent accepts: 32 MiB.
inline constexpr uint32_t kMaxRequestBody = 32u * 1024 * 1024;
// The longest reply text Write sends.
inline constexpr size_t kMaxReplyText = 20971520;

class CDCProtocol {
 public:
  // `key`: the payload key shared with the requesting server. Every send and
  // receive waits at most `timeoutSeconds`.
  explicit CDCProtocol(EventSink& events, std::string key = kDefaultPayloadKey,
                       int timeoutSeconds = kSocketTimeoutSeconds)
      : events_(events), key_(std::move(key)), timeoutSeconds_(timeoutSeconds) {}

  // Receives one message. Returns -1 when none could be read (time-out,
  // socket failure, fewer than 14 bytes in the first receive, wrong marker),
  // otherwise the bytes received for it, header included. The message is
  // valid only when `*type` is not 0; then `*body` holds the raw body (types
  // 4 and 6) or the first line of the decoded text, NUL-terminated, and
  // `*length` its length (terminator excluded). An empty body gives no body
  // and length 0. Failures are reported as warnings.
  int32_t Read(CBlockingSocket& socket, uint8_t* type, OwnedBytes* body, uint32_t* length);

  // Sends one message: for types 4 and 6 (or `length` 0) the `length` bytes
  // of `data` as they are; for the text types the text of `data`, up to its
  // first NUL within `length` bytes, and a line feed. Returns the bytes
  // sent, header included, or -1 when the message cannot be built or sent.
  int32_t Write(CBlockingSocket& socket, uint8_t type, const uint8_t* data, uint32_t length);

  // Tests: the allocator of the buffers Read makes, to make one fail.
  void SetAllocatorForTest(void* (*allocate)(size_t)) { allocate_ = allocate; }

 private:
  int32_t ReadText(const uint8_t* raw, uint32_t rawLength, int32_t received, uint8_t* type,
                   OwnedBytes* body, uint32_t* length);
  // Sends `n` bytes with SendAll until they are gone or six calls moved
  // nothing; returns the bytes sent. Throws what the socket throws.
  int SendRest(CBlockingSocket& socket, const uint8_t* bytes, int n);
  uint8_t* Allocate(size_t n) { return static_cast<uint8_t*>(allocate_(n)); }

  EventSink& events_;
  const std::string key_;
  const int timeoutSeconds_;
  void* (*allocate_)(size_t) = &std::malloc;
};

}  // namespace lumisto
