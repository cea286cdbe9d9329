// Records of the logon cache file (etc/mapping.dat) for tests and
// benchmarks, built one way everywhere: the bytes the agent's Save writes
// for one logon.
//
//   the account text, no terminator
//   '+' (0x2B)
//   4 bytes  the IPv4 address a.b.c.d as a, b, c, d (network order)
//   4 bytes  the time, unsigned 32-bit little-endian, seconds since 1970
//
// A file is records one after another; Save writes them in descending key
// order (the address bytes read as a little-endian number: see
// LogonFileKey), and the agent reads them in any order.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace lumisto::testing {

using Octets = std::array<uint8_t, 4>;

inline std::string LogonFileRecord(const std::string& account, const Octets& address,
                                   uint32_t time) {
  std::string record = account;
  record += '+';
  record.append(reinterpret_cast<const char*>(address.data()), 4);
  for (int i = 0; i < 4; ++i) record += static_cast<char>(time >> (8 * i));
  return record;
}

// The same for an address held as its four bytes in memory (network order,
// as the name service gives it).
inline std::string LogonFileRecord(const std::string& account, uint32_t networkOrder,
                                   uint32_t time) {
  Octets octets;
  std::memcpy(octets.data(), &networkOrder, 4);
  return LogonFileRecord(account, octets, time);
}

// The octets of an address given as a number whose most significant byte is
// the first octet (0x0A000001 is 10.0.0.1).
inline Octets OctetsOf(uint32_t hostOrder) {
  return {static_cast<uint8_t>(hostOrder >> 24), static_cast<uint8_t>(hostOrder >> 16),
          static_cast<uint8_t>(hostOrder >> 8), static_cast<uint8_t>(hostOrder)};
}

// The order Save writes records in, descending: the address's octets read
// as a little-endian number.
inline uint32_t LogonFileKey(const Octets& address) {
  return uint32_t{address[0]} | uint32_t{address[1]} << 8 | uint32_t{address[2]} << 16 |
         uint32_t{address[3]} << 24;
}

}  // namespace lumisto::testing
