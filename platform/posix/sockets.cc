#include "platform/posix/sockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace lumisto::platform {

namespace {

// Handles are descriptor numbers; -1 becomes kInvalidSocket and back.
int Fd(SocketHandle s) { return static_cast<int>(static_cast<intptr_t>(s)); }
SocketHandle Handle(int fd) { return static_cast<SocketHandle>(static_cast<intptr_t>(fd)); }

// The agent takes handle 0 for "no socket": a descriptor 0 is moved up.
SocketHandle NeverZero(int fd) {
  if (fd != 0) return Handle(fd);
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
  ::close(fd);
  return moved < 0 ? kInvalidSocket : Handle(moved);
}

sockaddr_in ToSockaddr(const SocketAddress& a) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = a.port;
  sin.sin_addr.s_addr = a.address;
  return sin;
}

}  // namespace

SocketHandle PosixSockets::CreateTcp() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? kInvalidSocket : NeverZero(fd);
}

bool PosixSockets::SetOption(SocketHandle s, SocketOption option, int value) {
  int level = option == SocketOption::kReuseAddress ? SOL_SOCKET : IPPROTO_TCP;
  int name = option == SocketOption::kReuseAddress ? SO_REUSEADDR : TCP_NODELAY;
  return ::setsockopt(Fd(s), level, name, &value, sizeof value) == 0;
}

bool PosixSockets::Bind(SocketHandle s, const SocketAddress& address) {
  sockaddr_in sin = ToSockaddr(address);
  return ::bind(Fd(s), reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
}

bool PosixSockets::Listen(SocketHandle s, int backlog) { return ::listen(Fd(s), backlog) == 0; }

SocketHandle PosixSockets::Accept(SocketHandle s, SocketAddress* peer) {
  sockaddr_in sin{};
  socklen_t length = sizeof sin;
  int fd;
  do {
    fd = ::accept4(Fd(s), reinterpret_cast<sockaddr*>(&sin), &length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidSocket;
  if (peer != nullptr) {
    *peer = SocketAddress{};
    peer->port = sin.sin_port;
    peer->address = sin.sin_addr.s_addr;
  }
  return NeverZero(fd);
}

bool PosixSockets::Connect(SocketHandle s, const SocketAddress& address) {
  sockaddr_in sin = ToSockaddr(address);
  return ::connect(Fd(s), reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
}

bool PosixSockets::Close(SocketHandle s) {
  // A close interrupted by a signal has still released the descriptor on
  // Linux; retrying could close a descriptor another thread has just opened.
  return ::close(Fd(s)) == 0 || errno == EINTR;
}

bool PosixSockets::LocalAddress(SocketHandle s, SocketAddress* address) {
  sockaddr_in sin{};
  socklen_t length = sizeof sin;
  if (::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&sin), &length) != 0) return false;
  *address = SocketAddress{};
  address->port = sin.sin_port;
  address->address = sin.sin_addr.s_addr;
  return true;
}

int PosixSockets::Wait(SocketHandle s, WaitFor what, int timeoutSeconds) {
  pollfd p{};
  p.fd = Fd(s);
  p.events = what == WaitFor::kReadable ? POLLIN : POLLOUT;
  if (timeoutSeconds < 0) timeoutSeconds = 0;
  int timeoutMs = timeoutSeconds > INT_MAX / 1000 ? INT_MAX : timeoutSeconds * 1000;
  int r = ::poll(&p, 1, timeoutMs);
  if (r < 0) return -1;
  if (r == 0) return 0;
  // A closed or failed connection counts as ready: the receive or send that
  // follows reports it, as select does.
  if (p.revents & POLLNVAL) return -1;
  return 1;
}

int PosixSockets::Send(SocketHandle s, const void* buffer, int length) {
  if (length < 0) return -1;
  ssize_t n;
  // A blocking send of a large buffer would wait until the peer has read
  // all but the last bufferful: without MSG_DONTWAIT a peer that stops
  // reading holds the sender for ever, whatever its Wait's time limit.
  do {
    n = ::send(Fd(s), buffer, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return n < 0 ? -1 : static_cast<int>(n);
}

int PosixSockets::Receive(SocketHandle s, void* buffer, int length) {
  if (length < 0) return -1;
  ssize_t n;
  do {
    n = ::recv(Fd(s), buffer, static_cast<size_t>(length), 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

bool PosixSockets::PeerClosed(SocketHandle s) {
  char byte;
  ssize_t n;
  do {
    n = ::recv(Fd(s), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
}

}  // namespace lumisto::platform
