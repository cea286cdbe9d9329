#include "server/dc_protocol.h"

#include <climits>
#include <cstring>

#include "base/format.h"
#include "server/first_line.h"

namespace lumisto {

namespace {

constexpr uint32_t kReceivePiece = 4096;
// A short reply goes out in one send when header and body make fewer bytes.
constexpr size_t kOneSendReply = 128;

// Write stops after this many sends in a row that moved nothing.
constexpr int kMaxMisses = 6;

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

void WriteFrameHeader(uint8_t header[kFrameHeaderLength], uint8_t type, uint32_t bodyLength) {
  std::memset(header, 0, kFrameHeaderLength);
  header[0] = FrameMarker;
  header[1] = static_cast<uint8_t>(bodyLength >> 24);
  header[2] = static_cast<uint8_t>(bodyLength >> 16);
  header[3] = static_cast<uint8_t>(bodyLength >> 8);
  header[4] = static_cast<uint8_t>(bodyLength);
  header[13] = type;
}

int CDCProtocol::Fill(CReceiveStream& stream, int seconds) {
  if (stream.begin_ == stream.end_) {
    stream.begin_ = stream.end_ = 0;
  } else if (stream.begin_ > 0) {
    std::memmove(stream.buffer_, stream.buffer_ + stream.begin_, stream.pending());
    stream.end_ -= stream.begin_;
    stream.begin_ = 0;
  }
  int n;
  try {
    n = stream.socket_.Receive(stream.buffer_ + stream.end_,
                               static_cast<int>(kStreamReceive - stream.end_), seconds);
  } catch (const CBlockingSocketException&) {
    return -1;
  }
  stream.end_ += static_cast<uint32_t>(n);
  return n;
}

int CDCProtocol::Left(uint32_t deadline) {
  uint32_t now = clock_.Now();
  if (now >= deadline) return 0;
  // A clock set back while the frame arrives gives it no more than its time.
  uint32_t left = deadline - now;
  return left > static_cast<uint32_t>(limits_.frameSeconds) ? limits_.frameSeconds
                                                            : static_cast<int>(left);
}

int32_t CDCProtocol::Read(CReceiveStream& stream, uint8_t* type, OwnedBytes* body, uint32_t* length,
                          bool* lineTooLong) {
  *type = MSG_FAILURE;
  body->reset();
  *length = 0;
  if (lineTooLong != nullptr) *lineTooLong = false;

  // Between requests the peer may be silent for the silence limit; from the
  // frame's first byte the frame's own time runs.
  if (stream.pending() == 0 && Fill(stream, limits_.silenceSeconds) < 1) return -1;
  const uint32_t deadline = clock_.Now() + static_cast<uint32_t>(limits_.frameSeconds);
  if (stream.buffer_[stream.begin_] != FrameMarker) return -1;
  while (stream.pending() < kFrameHeaderLength) {
    int left = Left(deadline);
    if (left == 0 || Fill(stream, left) < 1) return -1;
  }
  const uint8_t* header = stream.buffer_ + stream.begin_;
  stream.begin_ += kFrameHeaderLength;
  int32_t received = static_cast<int32_t>(kFrameHeaderLength);

  *type = header[13];
  const uint32_t bodyLength = ReadBigEndian32(header + 1);
  if (bodyLength == 0) return received;

  OwnedBytes buffer(bodyLength <= kMaxRequestBody ? Allocate(bodyLength) : nullptr);
  if (!buffer) {
    events_.LogEvent(
        kEventWarning,
        FormatBounded(kFramingMessageBufferSize,
                      "CDCProtocol::Read error malloc when asking for %u bytes", bodyLength));
    *type = MSG_FAILURE;
    return received;
  }

  uint32_t have = stream.pending() < bodyLength ? stream.pending() : bodyLength;
  std::memcpy(buffer.get(), stream.buffer_ + stream.begin_, have);
  stream.begin_ += have;
  received += static_cast<int32_t>(have);
  // The rest of the body goes straight into its buffer: no receive asks for
  // more than this frame holds.
  while (have < bodyLength) {
    uint32_t piece = bodyLength - have < kReceivePiece ? bodyLength - have : kReceivePiece;
    int left = Left(deadline);
    int n;
    try {
      if (left == 0) throw CBlockingSocketException("Unable to select socket when reading data.");
      n = stream.socket_.Receive(buffer.get() + have, static_cast<int>(piece), left);
    } catch (const CBlockingSocketException&) {
      *type = MSG_FAILURE;
      return -1;
    }
    if (n == 0) break;  // the peer has closed
    have += static_cast<uint32_t>(n);
    received += n;
  }
  if (have != bodyLength) {
    *type = MSG_FAILURE;
    return received;
  }

  if (IsRawMessageType(*type)) {
    *body = std::move(buffer);
    *length = bodyLength;
    return received;
  }
  return ReadText(std::move(buffer), bodyLength, received, type, body, length, lineTooLong);
}

int32_t CDCProtocol::ReadText(OwnedBytes raw, uint32_t rawLength, int32_t received, uint8_t* type,
                              OwnedBytes* body, uint32_t* length, bool* lineTooLong) {
  OwnedBytes line(Allocate(kLineRoom));
  if (!line) {
    *type = MSG_FAILURE;
    return received;
  }
  size_t lineLength = 0;
  int32_t error = 0;
  FirstLine found = DecodeFirstLine(key_, raw.get(), rawLength, line.get(), &lineLength, &error);
  raw.reset();
  if (found == FirstLine::kTooLong) {
    // Refused with the failure reply; the connection goes on.
    if (lineTooLong != nullptr) {
      *lineTooLong = true;
    } else {
      *type = MSG_FAILURE;
    }
    return received;
  }
  if (found != FirstLine::kLine) {
    events_.LogEvent(kEventWarning, "CDCProtocol::Read error encoder getline");
    *type = MSG_FAILURE;
    return received;
  }
  // The line may hold a NUL of its own: the text ends there.
  size_t textLength = std::strlen(reinterpret_cast<const char*>(line.get()));
  OwnedBytes text(Allocate(textLength + 1));
  if (!text) {
    events_.LogEvent(kEventWarning,
                     FormatBounded(kFramingMessageBufferSize,
                                   "CDCProtocol::Read error malloc 2 when asking for %d bytes",
                                   static_cast<int>(textLength)));
    *type = MSG_FAILURE;
    return received;
  }
  std::memcpy(text.get(), line.get(), textLength + 1);
  *body = std::move(text);
  *length = static_cast<uint32_t>(textLength);
  return received;
}

int CDCProtocol::SendRest(CBlockingSocket& socket, const uint8_t* bytes, int n) {
  int sent = 0;
  int misses = 0;
  while (sent < n) {
    int r = socket.SendAll(bytes + sent, n - sent, limits_.sendSeconds);
    if (r == 0 && ++misses >= kMaxMisses) break;
    sent += r;
  }
  return sent;
}

int32_t CDCProtocol::Write(CBlockingSocket& socket, uint8_t type, const uint8_t* data,
                           uint32_t length) {
  const uint8_t* body = data;
  size_t bodyLength = length;
  OwnedBytes built;
  if (!IsRawMessageType(type) && length != 0) {
    // The text ends at its first NUL, and never past the bytes given.
    size_t textLength = strnlen(reinterpret_cast<const char*>(data), length);
    if (textLength > kMaxReplyText) {
      events_.LogEvent(kEventWarning, "CDCProtocol::Write error encoder putline");
      return -1;
    }
    built.reset(static_cast<uint8_t*>(std::malloc(textLength + 1)));
    if (!built) return -1;
    std::memcpy(built.get(), data, textLength);
    built[textLength] = '\n';
    body = built.get();
    bodyLength = textLength + 1;
  }
  if (bodyLength > static_cast<size_t>(INT_MAX) - kFrameHeaderLength) return -1;

  uint8_t header[kFrameHeaderLength];
  WriteFrameHeader(header, type, static_cast<uint32_t>(bodyLength));
  const int total = static_cast<int>(kFrameHeaderLength + bodyLength);
  int sent;
  try {
    if (bodyLength > 0 && kFrameHeaderLength + bodyLength < kOneSendReply) {
      // A short reply goes out with one send.
      uint8_t frame[kOneSendReply];
      std::memcpy(frame, header, kFrameHeaderLength);
      std::memcpy(frame + kFrameHeaderLength, body, bodyLength);
      sent = SendRest(socket, frame, total);
    } else {
      sent = socket.SendAll(header, kFrameHeaderLength, limits_.sendSeconds);
      if (bodyLength > 0) sent += SendRest(socket, body, static_cast<int>(bodyLength));
    }
  } catch (const CBlockingSocketException&) {
    return -1;
  }
  // A reply cut short would leave the peer waiting for the rest of a frame.
  return sent == total ? sent : -1;
}

}  // namespace lumisto
