// Syslog messages cut out of what a sender transmits: a TCP byte stream, or
// one UDP datagram.
//
// Over TCP (RFC 6587) a sender frames each message in one of two ways, and
// the receiver tells them apart at the start of each message by its first
// byte:
//
//   octet counting        MSG-LEN SP MSG      MSG-LEN: a non-zero digit, then
//                                             digits; MSG is exactly MSG-LEN
//                                             bytes, whatever they hold
//   non-transparent       MSG LF              a line; a CR before the LF is
//                                             dropped with it
//
// A message starts with a digit only in octet counting (a syslog message
// starts with "<"); a message that starts with a digit but whose digits are
// not followed by a space is read as a line. Empty lines are passed over.
//
// Over UDP (RFC 5426) each datagram holds one message, which some senders
// end with LF, CR LF or NUL: those are dropped.
//
// Bounds: a message may hold at most `maxMessage` bytes (kMaxEventMessage,
// 64 KiB, unless the owner says otherwise). A longer one is counted and
// skipped as it arrives, never held: an octet-counted one by its length, a
// line up to its LF. A length field of more than 10 digits cannot be
// skipped by its length: it is counted as malformed and the stream is read
// on from the next LF. The decoder holds at most one message's bytes
// between two calls, so a connection costs at most maxMessage bytes
// whatever its sender does.
//
// One decoder per connection; it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumisto::events {

// The longest message taken, in bytes.
inline constexpr size_t kMaxEventMessage = 64 * 1024;

// What receives the messages a decoder cuts out.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // One message, without its framing. The view is valid during the call
  // only.
  virtual void Message(std::string_view message) = 0;
};

struct FramingCounts {
  uint64_t messages = 0;   // handed to the sink
  uint64_t oversized = 0;  // longer than the bound: skipped
  uint64_t malformed = 0;  // a length field that cannot be read
  uint64_t truncated = 0;  // a message cut short by the end of the stream
};

class SyslogStreamDecoder {
 public:
  explicit SyslogStreamDecoder(size_t maxMessage = kMaxEventMessage);

  // The next bytes of the stream, in pieces of any size (0 included).
  void Feed(std::string_view bytes, MessageSink& sink);
  // The stream has ended: a message begun and not finished is counted as
  // truncated and dropped. The decoder is then ready for a new stream.
  void Finish();

  const FramingCounts& counts() const { return counts_; }
  // Bytes held between two calls (at most maxMessage + 10).
  size_t held() const { return held_.size(); }

 private:
  enum class State {
    kStart,     // at the start of a message
    kLength,    // reading the digits of a length field (held_)
    kCounted,   // reading `remaining_` more bytes of an octet-counted message (held_)
    kLine,      // reading a line up to LF (held_)
    kSkip,      // skipping `remaining_` bytes of an oversized message
    kSkipLine,  // skipping up to the next LF
  };

  void EndLine(std::string_view line, MessageSink& sink);

  const size_t max_;
  State state_ = State::kStart;
  std::string held_;
  uint64_t remaining_ = 0;
  FramingCounts counts_;
};

// The message a datagram holds, without a trailing LF, CR LF or NUL; empty
// for a datagram that holds nothing else.
std::string_view DatagramMessage(std::string_view datagram);

}  // namespace lumisto::events
