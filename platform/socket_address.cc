// The platform-independent helpers of socket.h: address layout conversions
// and the text of IPv4 and IPv6 addresses.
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

// The value of a hex digit; -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

bool ParseIPv6(const std::string& text, Ipv6Address* address) {
  // Up to eight groups of one to four hex digits separated by ':', one "::"
  // standing for one or more groups of zeros, and the last two groups
  // possibly written as a dotted IPv4 address.
  uint8_t bytes[16] = {};
  int groups = 0;  // 16-bit groups written so far
  int gap = -1;    // where "::" stands, counted in groups
  size_t i = 0;
  const size_t n = text.size();
  if (n >= 2 && text[0] == ':' && text[1] == ':') {
    gap = 0;
    i = 2;
  } else if (n >= 1 && text[0] == ':') {
    return false;
  }
  while (i < n) {
    if (groups == 8) return false;
    // A dotted IPv4 tail takes the last two groups.
    size_t end = text.find(':', i);
    std::string part = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (end == std::string::npos && part.find('.') != std::string::npos) {
      // As the address's own octets are written: no octet with a leading
      // zero, which some readers take for octal.
      for (size_t k = 0; k + 1 < part.size(); ++k)
        if (part[k] == '0' && (k == 0 || part[k - 1] == '.') && part[k + 1] != '.') return false;
      uint32_t v4;
      if (groups > 6 || !ParseIPv4(part, &v4)) return false;
      __builtin_memcpy(bytes + 2 * groups, &v4, 4);
      groups += 2;
      i = n;
      break;
    }
    if (part.empty() || part.size() > 4) return false;
    unsigned value = 0;
    for (char c : part) {
      int h = HexValue(c);
      if (h < 0) return false;
      value = value * 16 + static_cast<unsigned>(h);
    }
    bytes[2 * groups] = static_cast<uint8_t>(value >> 8);
    bytes[2 * groups + 1] = static_cast<uint8_t>(value);
    ++groups;
    if (end == std::string::npos) {
      i = n;
      break;
    }
    i = end + 1;
    if (i < n && text[i] == ':') {
      if (gap >= 0) return false;  // a second "::"
      gap = groups;
      ++i;
    } else if (i == n) {
      return false;  // a single ':' at the end
    }
  }
  if (gap < 0) {
    if (groups != 8) return false;
  } else {
    if (groups > 7) return false;  // "::" stands for at least one group
    // Move the groups after the gap to the end.
    const int after = groups - gap;
    uint8_t moved[16] = {};
    __builtin_memcpy(moved, bytes, 2 * gap);
    __builtin_memcpy(moved + 16 - 2 * after, bytes + 2 * gap, 2 * after);
    __builtin_memcpy(bytes, moved, 16);
  }
  __builtin_memcpy(address->bytes, bytes, 16);
  return true;
}

std::string FormatIPv6(const Ipv6Address& address) {
  // Eight groups in lower-case hex without leading zeros, the longest run of
  // two or more zero groups (the first of equals) written "::".
  uint16_t g[8];
  for (int k = 0; k < 8; ++k)
    g[k] = static_cast<uint16_t>(address.bytes[2 * k] << 8 | address.bytes[2 * k + 1]);
  int bestStart = -1, bestLength = 0;
  for (int k = 0; k < 8;) {
    if (g[k] != 0) {
      ++k;
      continue;
    }
    int start = k;
    while (k < 8 && g[k] == 0) ++k;
    if (k - start > bestLength && k - start >= 2) {
      bestStart = start;
      bestLength = k - start;
    }
  }
  std::string text;
  char piece[8];
  for (int k = 0; k < 8; ++k) {
    if (k == bestStart) {
      text += "::";
      k += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(piece, sizeof piece, "%x", g[k]);
    text += piece;
  }
  return text;
}

}  // namespace lumisto::platform
