// POSIX sockets. Thread-safe (holds no state). A handle is the descriptor's
// number; a descriptor 0 (possible when standard input is closed) is moved
// to another number, so no handle is 0. Waits use poll, which has no limit
// on descriptor numbers.
#pragma once

#include "platform/socket.h"

namespace lumisto::platform {

class PosixSockets : public Sockets {
 public:
  SocketHandle CreateTcp() override;
  bool SetOption(SocketHandle s, SocketOption option, int value) override;
  bool Bind(SocketHandle s, const SocketAddress& address) override;
  bool Listen(SocketHandle s, int backlog) override;
  SocketHandle Accept(SocketHandle s, SocketAddress* peer) override;
  bool Connect(SocketHandle s, const SocketAddress& address) override;
  bool Close(SocketHandle s) override;
  bool LocalAddress(SocketHandle s, SocketAddress* address) override;
  int Wait(SocketHandle s, WaitFor what, int timeoutSeconds) override;
  int Send(SocketHandle s, const void* buffer, int length) override;
  int Receive(SocketHandle s, void* buffer, int length) override;
  bool PeerClosed(SocketHandle s) override;
};

}  // namespace lumisto::platform
