// The requesting server's connection to the agent: connect, send a request
// frame, read one reply frame. Every wait is bounded by the time limit given
// at construction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/event_sink.h"
#include "platform/socket.h"
#include "server/blocking_socket.h"
#include "tools/frame.h"

namespace lumisto::peer {

// Replies larger than this are taken as a broken protocol.
inline constexpr uint32_t kMaxReplyBody = 1024u * 1024 * 1024;

class AgentConnection {
 public:
  AgentConnection(platform::Sockets& sockets, int timeoutSeconds);
  ~AgentConnection();
  AgentConnection(const AgentConnection&) = delete;
  AgentConnection& operator=(const AgentConnection&) = delete;

  // Connects to `address`:`port` (network-order address, host-order port),
  // binding the local end to `source` first when it is not 0. False with a
  // one-line reason in `*error`.
  bool Connect(uint32_t address, uint16_t port, uint32_t source, std::string* error);
  bool Send(const std::vector<uint8_t>& frame, std::string* error);
  // Reads one whole reply frame. False with a reason when the agent closed
  // the connection, fell silent past the time limit, or sent something that
  // is not a frame. `*closedAtOnce` (may be null) tells whether the agent
  // closed without sending a single byte.
  bool Receive(FrameHeader* header, std::vector<uint8_t>* body, std::string* error,
               bool* closedAtOnce = nullptr);
  void Close();

 private:
  // Fills `n` bytes; 0 on success, 1 when the peer closed first, throws on
  // a socket failure or time-out.
  int ReceiveExactly(uint8_t* into, size_t n, size_t* got);

  class SilentSink : public EventSink {
   public:
    void LogEvent(EventType, const std::string&) override {}
  };
  SilentSink events_;
  CBlockingSocket socket_;
  const int timeoutSeconds_;
  bool open_ = false;
};

}  // namespace lumisto::peer
