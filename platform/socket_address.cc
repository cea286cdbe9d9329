// The platform-independent helpers of socket.h: address layout conversions
// and dotted-address text.
#include <cstdio>

#include "platform/socket.h"

namespace lumisto::platform {

namespace {

// Network order in memory is first octet first; built byte by byte so the
// result does not depend on the machine's byte order.
uint32_t ToNetwork32(uint32_t host) {
  uint8_t bytes[4] = {static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
                      static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
  uint32_t value;
  __builtin_memcpy(&value, bytes, 4);
  return value;
}

uint32_t FromNetwork32(uint32_t network) {
  uint8_t bytes[4];
  __builtin_memcpy(bytes, &network, 4);
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}

uint16_t ToNetwork16(uint16_t host) {
  uint8_t bytes[2] = {static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
  uint16_t value;
  __builtin_memcpy(&value, bytes, 2);
  return value;
}

uint16_t FromNetwork16(uint16_t network) {
  uint8_t bytes[2];
  __builtin_memcpy(bytes, &network, 2);
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

SocketAddress SocketAddress::FromHost(uint32_t hostAddress, uint16_t hostPort) {
  SocketAddress a;
  a.port = ToNetwork16(hostPort);
  a.address = ToNetwork32(hostAddress);
  return a;
}

uint32_t SocketAddress::HostAddress() const { return FromNetwork32(address); }
uint16_t SocketAddress::HostPort() const { return FromNetwork16(port); }

std::string FormatIPv4(uint32_t networkOrderAddress) {
  uint32_t host = FromNetwork32(networkOrderAddress);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (host >> 24) & 0xFF, (host >> 16) & 0xFF,
                (host >> 8) & 0xFF, host & 0xFF);
  return text;
}

bool ParseIPv4(const std::string& text, uint32_t* networkOrderAddress) {
  uint32_t host = 0;
  size_t i = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    size_t start = i;
    uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
      value = value * 10 + static_cast<uint32_t>(text[i++] - '0');
    if (i == start || value > 255) return false;
    host = (host << 8) | value;
  }
  if (i != text.size()) return false;
  *networkOrderAddress = ToNetwork32(host);
  return true;
}

}  // namespace lumisto::platform
