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
// A connection is a byte stream: Read takes one frame from it after the
// other, whatever segments the bytes came in. A header may arrive in pieces,
// and the bytes that follow a frame in the same receive are the start of the
// next one, kept for the next Read (CReceiveStream), so pipelined requests
// are answered in order. Receives into the stream ask for at most 128 bytes
// (a short request arrives whole in one call); the rest of a long body is
// received in pieces of at most 4096 bytes straight into its buffer. A
// declared body longer than kMaxRequestBody is refused before anything is
// allocated, as a failed allocation: the length field is the peer's to
// choose.
//
// Time limits (ConnectionLimits): between requests the peer may stay silent
// for 300 s; once a frame's first byte has arrived the whole frame must
// arrive within 30 s, so that a peer trickling bytes cannot hold a worker;
// a reply that makes no progress for 30 s (a peer that does not read) ends
// the connection. The frame's time is kept by the agent's clock, in whole
// seconds.
//
// A text request's body is decoded only up to its first line
// (first_line.h): a request needs its body and 64 KiB, whatever its
// containers would expand to.
//
// CDCProtocol keeps no per-connection state: any number of workers use one
// at a time, each with its own stream and socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/event_sink.h"
#include "cache/byte_buffer.h"
#include "platform/clock.h"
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

// How long a connection's peer may take.
struct ConnectionLimits {
  // Silence before a request's first byte (and after connecting).
  int silenceSeconds = kSocketTimeoutSeconds;
  // From a frame's first byte to its last.
  int frameSeconds = 30;
  // A reply that makes no progress for this long ends the connection.
  int sendSeconds = 30;
};

// Receives into the stream ask for at most this many bytes.
inline constexpr uint32_t kStreamReceive = 128;

// One connection's incoming bytes: the socket, and what has been received
// from it and not yet taken by Read. One per connection, used by the one
// thread that serves it.
class CReceiveStream {
 public:
  explicit CReceiveStream(CBlockingSocket& socket) : socket_(socket) {}
  CReceiveStream(const CReceiveStream&) = delete;
  CReceiveStream& operator=(const CReceiveStream&) = delete;

  CBlockingSocket& socket() { return socket_; }
  // Bytes received and not yet taken.
  uint32_t pending() const { return end_ - begin_; }

 private:
  friend class CDCProtocol;
  CBlockingSocket& socket_;
  uint8_t buffer_[kStreamReceive];
  uint32_t begin_ = 0;
  uint32_t end_ = 0;
};

class CDCProtocol {
 public:
  // `key`: the payload key shared with the requesting server. Frame times
  // are kept by `clock`, which must outlive the object.
  CDCProtocol(EventSink& events, platform::Clock& clock, std::string key = kDefaultPayloadKey,
              ConnectionLimits limits = {})
      : events_(events), clock_(clock), key_(std::move(key)), limits_(limits) {}

  // Takes the next message from the stream. Returns -1 when none could be
  // read (silence, socket failure, a close before a whole header, a wrong
  // marker, a frame that did not arrive whole in time), otherwise the bytes
  // of the message taken, header included. The message is valid only when
  // `*type` is not 0; then `*body` holds the raw body (types 4 and 6) or the
  // first line of the decoded text, NUL-terminated, and `*length` its length
  // (terminator excluded). An empty body gives no body and length 0. A text
  // whose first line is longer than kMaxRequestLine keeps its type and gives
  // no body, with `*lineTooLong` set (the caller answers with the failure
  // reply; without `lineTooLong` the message is invalid). Failures are
  // reported as warnings.
  int32_t Read(CReceiveStream& stream, uint8_t* type, OwnedBytes* body, uint32_t* length,
               bool* lineTooLong = nullptr);

  // Sends one message: for types 4 and 6 (or `length` 0) the `length` bytes
  // of `data` as they are; for the text types the text of `data`, up to its
  // first NUL within `length` bytes, and a line feed. Returns the bytes
  // sent, header included, or -1 when the message cannot be built or was not
  // sent whole (a peer that reads nothing for the send limit, a socket
  // failure).
  int32_t Write(CBlockingSocket& socket, uint8_t type, const uint8_t* data, uint32_t length);

  const ConnectionLimits& limits() const { return limits_; }

  // Tests: the allocator of the buffers Read makes, to make one fail.
  void SetAllocatorForTest(void* (*allocate)(size_t)) { allocate_ = allocate; }

 private:
  // Receives once into the stream's buffer, waiting at most `seconds`: the
  // count, 0 when the peer has closed, -1 on silence or failure.
  int Fill(CReceiveStream& stream, int seconds);
  // Seconds left before `deadline`, 0 when it has passed.
  int Left(uint32_t deadline);
  int32_t ReadText(OwnedBytes raw, uint32_t rawLength, int32_t received, uint8_t* type,
                   OwnedBytes* body, uint32_t* length, bool* lineTooLong);
  // Sends `n` bytes with SendAll until they are gone or six calls moved
  // nothing; returns the bytes sent. Throws what the socket throws.
  int SendRest(CBlockingSocket& socket, const uint8_t* bytes, int n);
  uint8_t* Allocate(size_t n) { return static_cast<uint8_t*>(allocate_(n)); }

  EventSink& events_;
  platform::Clock& clock_;
  const std::string key_;
  const ConnectionLimits limits_;
  void* (*allocate_)(size_t) = &std::malloc;
};

}  // namespace lumisto
