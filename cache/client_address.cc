#include "cache/client_address.h"

namespace lumisto {

namespace {

// ::ffff:0:0/96
bool IsIpv4Mapped(const platform::Ipv6Address& a) {
  for (int i = 0; i < 10; ++i)
    if (a.bytes[i] != 0) return false;
  return a.bytes[10] == 0xFF && a.bytes[11] == 0xFF;
}

}  // namespace

ClientAddress ParseClientAddress(const char* text) {
  ClientAddress client;
  if (text == nullptr) return client;
  while (*text == '\\') ++text;
  std::string t(text);
  if (t.empty()) return client;

  if (t.front() == '[') {
    if (t.size() < 2 || t.back() != ']') return client;
    t = t.substr(1, t.size() - 2);
  } else if (t.find(':') == std::string::npos) {
    if (platform::ParseIPv4(t, &client.ipv4)) {
      client.kind = ClientAddress::Kind::kIpv4;
    } else {
      client.kind = ClientAddress::Kind::kName;
      client.name = std::move(t);
    }
    return client;
  }
  // An IPv6 address; the zone, from '%' on, is dropped.
  t = t.substr(0, t.find('%'));
  if (!platform::ParseIPv6(t, &client.ipv6)) return client;
  if (IsIpv4Mapped(client.ipv6)) {
    __builtin_memcpy(&client.ipv4, client.ipv6.bytes + 12, 4);
    client.kind = ClientAddress::Kind::kIpv4;
  } else {
    client.kind = ClientAddress::Kind::kIpv6;
  }
  return client;
}

}  // namespace lumisto
