#include "server/allowed_servers.h"

#include "base/format.h"
#include "platform/socket.h"

namespace lumisto {

namespace {

uint32_t MaskOf(int prefix) { return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix); }

uint32_t HostOrder(uint32_t networkAddress) {
  return platform::SocketAddress{2, 0, networkAddress, {}}.HostAddress();
}

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

AllowedServers::AllowedServers() : blocks_{{0x7F000000u, MaskOf(8)}} {}

AllowedServers AllowedServers::Parse(const std::string& value, EventSink& events) {
  AllowedServers allowed;
  allowed.blocks_.clear();
  size_t i = 0;
  while (i < value.size()) {
    if (IsSeparator(value[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < value.size() && !IsSeparator(value[i])) ++i;
    std::string entry = value.substr(start, i - start);

    std::string address = entry;
    int prefix = 32;
    bool ok = true;
    size_t slash = entry.find('/');
    if (slash != std::string::npos) {
      address = entry.substr(0, slash);
      std::string bits = entry.substr(slash + 1);
      ok = !bits.empty() && bits.size() <= 2;
      prefix = 0;
      for (char c : bits) {
        if (c < '0' || c > '9') ok = false;
        prefix = prefix * 10 + (c - '0');
      }
      if (prefix > 32) ok = false;
    }
    uint32_t network = 0;
    if (ok) ok = platform::ParseIPv4(address, &network);
    if (!ok) {
      events.LogEvent(kEventError, FormatBounded(kMessageBufferSize,
                                                 "AllowedServers entry %s ignored", entry.c_str()));
      continue;
    }
    uint32_t mask = MaskOf(prefix);
    allowed.blocks_.push_back({HostOrder(network) & mask, mask});
  }
  return allowed;
}

bool AllowedServers::Allows(uint32_t networkAddress) const {
  uint32_t host = HostOrder(networkAddress);
  for (const Block& b : blocks_)
    if ((host & b.mask) == b.base) return true;
  return false;
}

}  // namespace lumisto
