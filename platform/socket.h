// TCP sockets: the calls the agent's blocking socket layer and the
// requesting-server client make of their platform.
//
// Shaped like the platform's socket calls: create, set an option, bind,
// listen, accept, connect, wait until readable or writable, send once,
// receive once, close. Every call reports failure in its result; none
// throws. The blocking socket layer (server/blocking_socket.h) turns the
// failures into exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumisto::platform {

// A socket handle: a pointer-sized number whatever the system's own handle
// type is, converted only inside each system's implementation. 0 is never a
// valid handle, so that the agent can use 0 for "no socket"; kInvalidSocket
// (all bits set) is what a failed create or accept gives.
using SocketHandle = uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};

// An IPv4 socket address in the platform's 16-byte layout: family (always 2),
// port and address in network byte order, eight reserved bytes.
struct SocketAddress {
  uint16_t family = 2;
  uint16_t port = 0;     // network byte order
  uint32_t address = 0;  // network byte order: first octet in the lowest byte
  uint8_t reserved[8] = {};

  // From a host-order address and a host-order port.
  static SocketAddress FromHost(uint32_t hostAddress, uint16_t hostPort);
  // The address as four octets, first octet first.
  uint32_t HostAddress() const;
  uint16_t HostPort() const;
};
static_assert(sizeof(SocketAddress) == 16);

enum class SocketOption {
  kReuseAddress,  // SO_REUSEADDR at the socket level
  kNoDelay,       // TCP_NODELAY at the TCP level
};

enum class WaitFor { kReadable, kWritable };

class Sockets {
 public:
  virtual ~Sockets() = default;

  // A TCP stream socket; kInvalidSocket on failure.
  virtual SocketHandle CreateTcp() = 0;
  // Sets an integer option; false on failure.
  virtual bool SetOption(SocketHandle s, SocketOption option, int value) = 0;
  virtual bool Bind(SocketHandle s, const SocketAddress& address) = 0;
  virtual bool Listen(SocketHandle s, int backlog) = 0;
  // Waits for a connection; kInvalidSocket on failure. `peer` may be null.
  virtual SocketHandle Accept(SocketHandle s, SocketAddress* peer) = 0;
  virtual bool Connect(SocketHandle s, const SocketAddress& address) = 0;
  virtual bool Close(SocketHandle s) = 0;
  // The address the socket is bound to (after a bind to port 0: the port the
  // system chose).
  virtual bool LocalAddress(SocketHandle s, SocketAddress* address) = 0;
  // Waits until `s` is readable or writable, for at most `timeoutSeconds`
  // seconds (0: only looks). Returns 1 when ready, 0 on time-out, -1 on error,
  // as select on one socket does.
  virtual int Wait(SocketHandle s, WaitFor what, int timeoutSeconds) = 0;
  // Sends once: the count the platform accepted, or -1 on failure.
  virtual int Send(SocketHandle s, const void* buffer, int length) = 0;
  // Receives once: the count, 0 when the peer has closed, -1 on failure.
  virtual int Receive(SocketHandle s, void* buffer, int length) = 0;
};

// The dotted form of a network-order IPv4 address ("192.168.1.2").
std::string FormatIPv4(uint32_t networkOrderAddress);
// Parses a dotted IPv4 address (exactly four decimal octets) into network
// order; false when the text is not one.
bool ParseIPv4(const std::string& text, uint32_t* networkOrderAddress);

// An IPv6 address: its sixteen bytes in network order.
struct Ipv6Address {
  uint8_t bytes[16] = {};
  bool operator==(const Ipv6Address&) const = default;
};
// Parses the text form of an IPv6 address: eight groups of one to four hex
// digits separated by ':', "::" once in place of one or more groups of
// zeros, the last two groups possibly written as a dotted IPv4 address
// ("::ffff:10.1.2.3", no octet with a leading zero). No brackets, no zone:
// false for anything else.
bool ParseIPv6(const std::string& text, Ipv6Address* address);
// The short text form: lower-case hex groups without leading zeros, the
// longest run of two or more zero groups (the first of equal runs) as
// "::" ("2001:db8::20").
std::string FormatIPv6(const Ipv6Address& address);

}  // namespace lumisto::platform
