// TCP sockets on Windows.
#pragma once

#include "platform/socket.h"

namespace lumisto::platform {

// Windows Sockets 2; StartNetworkSystem (WSAStartup) must have succeeded
// first. Thread-safe (holds no state). Waits use select on the one socket.
//
// Handles: a SocketHandle holds the SOCKET's value (both pointer-sized;
// INVALID_SOCKET is kInvalidSocket). Windows never hands out socket 0.
//
// kReuseAddress is SO_EXCLUSIVEADDRUSE here. What the agent asks of it is
// what SO_REUSEADDR gives on other systems: its listener binds again at once
// after a restart, and a port another program listens on stays busy (the
// listener retries it). Windows binds past closed connections without any
// option, while its SO_REUSEADDR would let a second socket take a port that
// is in use, so that two agents could share one port.
class Win32Sockets : public Sockets {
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
