// Every form in which a controller names a session's client.
#include "cache/client_address.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/cache/address.h"

namespace lumisto {
namespace {

using Kind = ClientAddress::Kind;
using testing::Ip;

TEST(ClientAddress, EachFormIsReadAsANameOrAnAddress) {
  struct Case {
    const char* text;
    Kind kind;
    std::string name;  // kName: the name; kIpv6: the address's short text
    uint32_t ipv4;     // kIpv4
  } cases[] = {
      {"WS1", Kind::kName, "WS1", 0},
      {"\\\\WS1", Kind::kName, "WS1", 0},
      {"\\\\\\\\ws1.corp.example", Kind::kName, "ws1.corp.example", 0},
      {"10.1.2.3", Kind::kIpv4, "", Ip(10, 1, 2, 3)},
      {"\\\\10.1.2.3", Kind::kIpv4, "", Ip(10, 1, 2, 3)},
      {"10.1.2", Kind::kName, "10.1.2", 0},  // not an address: the resolver's to judge
      {"2001:db8::20", Kind::kIpv6, "2001:db8::20", 0},
      {"[2001:db8::20]", Kind::kIpv6, "2001:db8::20", 0},
      {"\\\\[2001:DB8:0:0:0:0:0:20]", Kind::kIpv6, "2001:db8::20", 0},
      {"fe80::1%12", Kind::kIpv6, "fe80::1", 0},
      {"[fe80::1%12]", Kind::kIpv6, "fe80::1", 0},
      {"fe80::1%eth0", Kind::kIpv6, "fe80::1", 0},
      {"::ffff:10.1.2.3", Kind::kIpv4, "", Ip(10, 1, 2, 3)},
      {"[::ffff:10.1.2.3]", Kind::kIpv4, "", Ip(10, 1, 2, 3)},
      {"::ffff:a01:203", Kind::kIpv4, "", Ip(10, 1, 2, 3)},
      {"::1", Kind::kIpv6, "::1", 0},
      {"", Kind::kNone, "", 0},
      {"\\\\", Kind::kNone, "", 0},
      {"[2001:db8::20", Kind::kNone, "", 0},
      {"[]", Kind::kNone, "", 0},
      {"2001:db8::zz", Kind::kNone, "", 0},  // no name holds ':'
      {"[WS1]", Kind::kNone, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ClientAddress client = ParseClientAddress(c.text);
    EXPECT_EQ(client.kind, c.kind);
    if (c.kind == Kind::kName) {
      EXPECT_EQ(client.name, c.name);
    } else if (c.kind == Kind::kIpv6) {
      EXPECT_EQ(platform::FormatIPv6(client.ipv6), c.name);
    } else if (c.kind == Kind::kIpv4) {
      EXPECT_EQ(client.ipv4, c.ipv4);
    }
  }
  EXPECT_EQ(ParseClientAddress(nullptr).kind, Kind::kNone);
}

}  // namespace
}  // namespace lumisto
