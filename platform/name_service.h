// Host names: a computer name to its IPv4 address, an IPv6 address to its
// computer's name, and the local machine's own name.
//
// The system's resolver (what the system's name service configuration says:
// hosts files, DNS, ...), which is safe to call from many threads at once;
// tests hand in a fake, or point the resolver at a hosts file of their own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace lumisto::platform {

class NameService {
 public:
  virtual ~NameService() = default;
  // The first IPv4 address `name` resolves to, as a 32-bit value holding
  // its four bytes in network order (first octet first in memory). False
  // when the name does not resolve; an empty name never does. Thread-safe; may block for as long as
  // the resolver takes.
  virtual bool ResolveIpv4(const char* name, uint32_t* address) = 0;

  // The name of the computer that `address` belongs to (a reverse
  // look-up): its host name as the resolver gives it, into `*name`. False
  // when the address has no name. Thread-safe; may block for as long as the
  // resolver takes.
  virtual bool ReverseLookupIpv6(const Ipv6Address& address, std::string* name) = 0;

  // The local machine's host name, NUL-terminated into `name` of
  // `nameLength` bytes. 0 on success, -1 on failure (also when the buffer
  // is too small).
  virtual int GetHostName(char* name, int nameLength) = 0;
};

}  // namespace lumisto::platform
