// What a controller names a session's client by, read into the form the
// agent resolves.
//
// Controllers name a client by its computer name or, often, by its address:
//   WS1, \\WS1                     a computer name (leading backslashes
//                                  dropped)
//   10.1.2.3, \\10.1.2.3           an IPv4 address
//   2001:db8::20, [2001:db8::20]   an IPv6 address, with or without
//   fe80::1%12, [fe80::1%12]       brackets and zone; the zone numbers an
//                                  interface of the controller, not of this
//                                  machine, and is dropped
//   ::ffff:10.1.2.3                an IPv4-mapped IPv6 address: its IPv4
//                                  address
// A text that holds ':' or starts with '[' is an address or nothing: no
// computer name holds either.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace lumisto {

struct ClientAddress {
  enum class Kind {
    kNone,  // empty, or an address that does not parse
    kName,  // a computer name: `name`
    kIpv4,  // an IPv4 address, also IPv4-mapped IPv6: `ipv4`
    kIpv6,  // any other IPv6 address: `ipv6`
  };
  Kind kind = Kind::kNone;
  std::string name;
  uint32_t ipv4 = 0;  // network byte order
  platform::Ipv6Address ipv6;
};

ClientAddress ParseClientAddress(const char* text);

}  // namespace lumisto
