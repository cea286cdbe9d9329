#include "tools/agent_connection.h"

namespace lumisto::peer {

AgentConnection::AgentConnection(platform::Sockets& sockets, int timeoutSeconds)
    : socket_(sockets, events_), timeoutSeconds_(timeoutSeconds) {}

AgentConnection::~AgentConnection() { Close(); }

void AgentConnection::Close() {
  if (open_) socket_.Cleanup();
  open_ = false;
}

bool AgentConnection::Connect(uint32_t address, uint16_t port, uint32_t source,
                              std::string* error) {
  SocketAddress to = SocketAddress::FromHost(0, port);
  to.address = address;
  try {
    socket_.Create();
    open_ = true;
    if (source != 0) {
      SocketAddress from;
      from.address = source;
      socket_.Bind(from);
    }
    socket_.Connect(to);
  } catch (const CBlockingSocketException& e) {
    *error = "no connection to " + platform::FormatIPv4(address) + ":" + std::to_string(port) +
             ": " + e.message();
    Close();
    return false;
  }
  return true;
}

bool AgentConnection::Send(const std::vector<uint8_t>& frame, std::string* error) {
  try {
    int sent = socket_.SendAll(frame.data(), static_cast<int>(frame.size()), timeoutSeconds_);
    if (sent == static_cast<int>(frame.size())) return true;
    *error = "the request could not be sent whole";
  } catch (const CBlockingSocketException& e) {
    *error = e.message();
  }
  return false;
}

int AgentConnection::ReceiveExactly(uint8_t* into, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    size_t want = n - *got < 65536 ? n - *got : 65536;
    int r = socket_.Receive(into + *got, static_cast<int>(want), timeoutSeconds_);
    if (r == 0) return 1;
    *got += static_cast<size_t>(r);
  }
  return 0;
}

bool AgentConnection::Receive(FrameHeader* header, std::vector<uint8_t>* body, std::string* error,
                              bool* closedAtOnce) {
  if (closedAtOnce != nullptr) *closedAtOnce = false;
  body->clear();
  try {
    uint8_t raw[kHeaderLength];
    size_t got = 0;
    if (ReceiveExactly(raw, kHeaderLength, &got) != 0) {
      if (closedAtOnce != nullptr) *closedAtOnce = got == 0;
      *error = got == 0 ? "the agent closed the connection" : "the agent sent a cut-off reply";
      return false;
    }
    if (!ParseFrameHeader(raw, header)) {
      *error = "the agent's reply is not a frame";
      return false;
    }
    if (header->length > kMaxReplyBody) {
      *error = "the agent's reply is too long";
      return false;
    }
    body->resize(header->length);
    if (ReceiveExactly(body->data(), body->size(), &got) != 0) {
      *error = "the agent sent a cut-off reply";
      return false;
    }
  } catch (const CBlockingSocketException& e) {
    *error = e.message();
    return false;
  }
  return true;
}

}  // namespace lumisto::peer
