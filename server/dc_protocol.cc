#include "server/dc_protocol.h"

#include <climits>
#include <cstring>

#include "base/format.h"
#include "server/payload_encoder.h"

namespace lumisto {

namespace {

constexpr int kFirstReceive = 128;
constexpr uint32_t kReceivePiece = 4096;
// Formatted messages of the framing are cut at this size.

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

int32_t CDCProtocol::Read(CBlockingSocket& socket, uint8_t* type, OwnedBytes* body,
                          uint32_t* length) {
  *type = MSG_FAILURE;
  body->reset();
  *length = 0;

  uint8_t first[kFirstReceive];
  int32_t received;
  try {
    received = socket.Receive(first, kFirstReceive, timeoutSeconds_);
  } catch (const CBlockingSocketException&) {
    return -1;
  }
  if (received < static_cast<int32_t>(kFrameHeaderLength) || first[0] != FrameMarker) return -1;

  *type = first[13];
  const uint32_t bodyLength = ReadBigEndian32(first + 1);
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

  // A first receive that holds more than this message is refused: the bytes
  // of the next one would be lost.
  uint32_t have = static_cast<uint32_t>(received) - kFrameHeaderLength;
  if (have > bodyLength) {
    *type = MSG_FAILURE;
    return received;
  }
  std::memcpy(buffer.get(), first + kFrameHeaderLength, have);
  while (have < bodyLength) {
    uint32_t piece = bodyLength - have < kReceivePiece ? bodyLength - have : kReceivePiece;
    int n;
    try {
      n = socket.Receive(buffer.get() + have, static_cast<int>(piece), timeoutSeconds_);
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
  return ReadText(buffer.get(), bodyLength, received, type, body, length);
}

int32_t CDCProtocol::ReadText(const uint8_t* raw, uint32_t rawLength, int32_t received,
                              uint8_t* type, OwnedBytes* body, uint32_t* length) {
  CMemoryPayloadEncoder reader(key_, raw, rawLength);
  uint32_t lineLength = reader.GetLine();
  if (lineLength < 1) {
    events_.LogEvent(kEventWarning, "CDCProtocol::Read error encoder getline");
    *type = MSG_FAILURE;
    return received;
  }
  OwnedBytes line(Allocate(size_t{lineLength} + 1));
  if (!line) {
    *type = MSG_FAILURE;
    return received;
  }
  int32_t copied = reader.CopyLine(reinterpret_cast<char*>(line.get()), lineLength + 1);
  if (copied < 0 || static_cast<uint32_t>(copied) != lineLength) {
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
    int r = socket.SendAll(bytes + sent, n - sent, timeoutSeconds_);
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
  try {
    if (bodyLength > 0 && kFrameHeaderLength + bodyLength < kFirstReceive) {
      // A short reply goes out with one send.
      uint8_t frame[kFirstReceive];
      std::memcpy(frame, header, kFrameHeaderLength);
      std::memcpy(frame + kFrameHeaderLength, body, bodyLength);
      return SendRest(socket, frame, static_cast<int>(kFrameHeaderLength + bodyLength));
    }
    int sent = socket.SendAll(header, kFrameHeaderLength, timeoutSeconds_);
    if (bodyLength > 0) sent += SendRest(socket, body, static_cast<int>(bodyLength));
    return sent;
  } catch (const CBlockingSocketException&) {
    return -1;
  }
}

}  // namespace lumisto
