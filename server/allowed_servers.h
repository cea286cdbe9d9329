// Which requesting servers may connect: the registry value AllowedServers.
//
// The value lists IPv4 addresses ("10.0.0.5") and CIDR blocks
// ("10.1.0.0/16") separated by commas or blanks. Without a value (absent or
// empty) only loopback peers (127.0.0.0/8) are served. A malformed entry is
// reported ("AllowedServers entry %s ignored", error) and left out, so a
// value of nothing but malformed entries admits no one.
//
// The check guards every logon the agent knows: the protocol itself names no
// peer, so anyone who reaches the port could read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/event_sink.h"

namespace lumisto {

class AllowedServers {
 public:
  // Loopback only.
  AllowedServers();
  // Parses a value, reporting each malformed entry to `events`.
  static AllowedServers Parse(const std::string& value, EventSink& events);

  // `networkAddress`: the peer's address, first octet in the lowest byte.
  bool Allows(uint32_t networkAddress) const;

 private:
  struct Block {
    uint32_t base;  // host order, masked
    uint32_t mask;  // host order
  };
  std::vector<Block> blocks_;
};

}  // namespace lumisto
