#include "platform/win32/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace lumisto::platform {

namespace {

// The two conversions between the agent's handle type and the platform's
// SOCKET; nothing else in this file casts a handle. Both are pointer-sized,
// and kInvalidSocket is INVALID_SOCKET.
static_assert(sizeof(SocketHandle) == sizeof(SOCKET));
static_assert(static_cast<SOCKET>(kInvalidSocket) == INVALID_SOCKET);

SOCKET ToSocket(SocketHandle s) { return static_cast<SOCKET>(s); }

// kInvalidSocket for a failure. The agent takes 0 for "no socket"; the
// platform never hands out 0, and a 0 that came would be closed and taken
// for a failure rather than lost.
SocketHandle FromSocket(SOCKET s) {
  if (s == 0) {
    ::closesocket(s);
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(s);
}

sockaddr_in ToSockaddr(const SocketAddress& a) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = a.port;
  sin.sin_addr.s_addr = a.address;
  return sin;
}

SocketAddress FromSockaddr(const sockaddr_in& sin) {
  SocketAddress a;
  a.port = sin.sin_port;
  a.address = sin.sin_addr.s_addr;
  return a;
}

}  // namespace

SocketHandle Win32Sockets::CreateTcp() {
  // Not inherited by programs the process starts, as on the other systems;
  // overlapped-capable, as socket() makes them.
  return FromSocket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

bool Win32Sockets::SetOption(SocketHandle s, SocketOption option, int value) {
  int level = option == SocketOption::kReuseAddress ? SOL_SOCKET : IPPROTO_TCP;
  int name = option == SocketOption::kReuseAddress ? SO_EXCLUSIVEADDRUSE : TCP_NODELAY;
  return ::setsockopt(ToSocket(s), level, name, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0;
}

bool Win32Sockets::Bind(SocketHandle s, const SocketAddress& address) {
  sockaddr_in sin = ToSockaddr(address);
  return ::bind(ToSocket(s), reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0;
}

bool Win32Sockets::Listen(SocketHandle s, int backlog) {
  return ::listen(ToSocket(s), backlog) == 0;
}

SocketHandle Win32Sockets::Accept(SocketHandle s, SocketAddress* peer) {
  sockaddr_in sin{};
  int length = sizeof sin;
  SocketHandle accepted =
      FromSocket(::accept(ToSocket(s), reinterpret_cast<sockaddr*>(&sin), &length));
  if (accepted != kInvalidSocket && peer != nullptr) *peer = FromSockaddr(sin);
  return accepted;
}

bool Win32Sockets::Connect(SocketHandle s, const SocketAddress& address) {
  sockaddr_in sin = ToSockaddr(address);
  return ::connect(ToSocket(s), reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0;
}

bool Win32Sockets::Close(SocketHandle s) { return ::closesocket(ToSocket(s)) == 0; }

bool Win32Sockets::LocalAddress(SocketHandle s, SocketAddress* address) {
  sockaddr_in sin{};
  int length = sizeof sin;
  if (::getsockname(ToSocket(s), reinterpret_cast<sockaddr*>(&sin), &length) != 0) return false;
  *address = FromSockaddr(sin);
  return true;
}

int Win32Sockets::Wait(SocketHandle s, WaitFor what, int timeoutSeconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(ToSocket(s), &set);
  timeval limit{timeoutSeconds < 0 ? 0 : timeoutSeconds, 0};
  // The first argument is ignored by Windows; a closed or failed connection
  // counts as ready, and the receive or send that follows reports it.
  int r = ::select(0, what == WaitFor::kReadable ? &set : nullptr,
                   what == WaitFor::kWritable ? &set : nullptr, nullptr, &limit);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

int Win32Sockets::Send(SocketHandle s, const void* buffer, int length) {
  if (length < 0) return -1;
  // A blocking send of a large buffer waits until the peer has read most of
  // it, and Windows has no flag that makes one send not wait: the socket is
  // made non-blocking for this one send. Only the thread that serves a
  // connection sends and receives on it, and PeerClosed does not depend on
  // the mode.
  SOCKET socket = ToSocket(s);
  u_long nonBlocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) return -1;
  int n = ::send(socket, static_cast<const char*>(buffer), length, 0);
  int error = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
  u_long blocking = 0;
  bool restored = ::ioctlsocket(socket, FIONBIO, &blocking) == 0;
  if (n == SOCKET_ERROR) return error == WSAEWOULDBLOCK && restored ? 0 : -1;
  return restored ? n : -1;
}

int Win32Sockets::Receive(SocketHandle s, void* buffer, int length) {
  if (length < 0) return -1;
  int n = ::recv(ToSocket(s), static_cast<char*>(buffer), length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

bool Win32Sockets::PeerClosed(SocketHandle s) {
  // Readable with nothing to read: the peer has closed (or reset) the
  // connection and every byte it sent has been received. Neither call
  // waits or takes anything. The thread serving the connection may take the
  // last bytes between the two, which then reads as closed: the listener
  // only waits a little longer for that worker.
  if (Wait(s, WaitFor::kReadable, 0) != 1) return false;
  u_long available = 0;
  if (::ioctlsocket(ToSocket(s), FIONREAD, &available) != 0) return true;
  return available == 0;
}

}  // namespace lumisto::platform
