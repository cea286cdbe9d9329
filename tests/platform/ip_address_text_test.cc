// The text of IPv6 addresses (platform/socket.h): what parses, to which
// bytes, and the short form the agent writes.
#include <gtest/gtest.h>

#include <string>

#include "platform/socket.h"

namespace lumisto::platform {
namespace {

// 32 hex digits as the address's sixteen bytes.
Ipv6Address FromHex(const std::string& hex) {
  // Byte i comes from hex characters 2i and 2i+1, so "2001..." gives 0x20 then 0x01. A string
  // shorter than 32 characters makes substr or stoul throw.
  Ipv6Address address;
  for (int i = 0; i < 16; ++i)
    address.bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return address;
}

TEST(Ipv6Text, ValidFormsParseToTheirBytesAndFormatShort) {
  struct Case {
    const char* text;
    const char* hex;
    const char* formatted;
  } cases[] = {
      {"2001:db8::20", "20010db8000000000000000000000020", "2001:db8::20"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0020", "20010db8000000000000000000000020",
       "2001:db8::20"},
      {"::", "00000000000000000000000000000000", "::"},
      {"::1", "00000000000000000000000000000001", "::1"},
      {"1::", "00010000000000000000000000000000", "1::"},
      {"fe80::1", "fe800000000000000000000000000001", "fe80::1"},
      {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7::", "00010002000300040005000600070000", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "00000002000300040005000600070008", "0:2:3:4:5:6:7:8"},
      {"1:0:0:2:0:0:0:3", "00010000000000020000000000000003", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "00010000000000020000000000030004", "1::2:0:0:3:4"},
      {"::ffff:10.1.2.3", "00000000000000000000ffff0a010203", "::ffff:a01:203"},
      {"::ffff:a01:203", "00000000000000000000ffff0a010203", "::ffff:a01:203"},
      {"64:ff9b::192.0.2.33", "0064ff9b0000000000000000c0000221", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304", "1:2:3:4:5:6:102:304"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Ipv6Address address;
    // ASSERT, because the bytes and the formatting mean nothing if the text was refused;
    // SCOPED_TRACE names the failing text.
    ASSERT_TRUE(ParseIPv6(c.text, &address));
    EXPECT_EQ(address, FromHex(c.hex));
    EXPECT_EQ(FormatIPv6(address), c.formatted);
  }
}

// Refused: brackets, a zone suffix, trailing space, a bare IPv4 address, an IPv4 tail in the wrong
// place or with too few or too many parts, an octet over 255, and more than eight groups counting
// "::".
TEST(Ipv6Text, AnythingElseIsRefusedAndLeavesTheAddressAlone) {
  const char* cases[] = {
      "",
      ":",
      ":1",
      "1:",
      ":::",
      "1:::2",
      "1::2::3",
      "12345::",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7:8::",
      "::1:2:3:4:5:6:7:8",
      "g::1",
      "[2001:db8::20]",
      "fe80::1%12",
      "2001:db8::20 ",
      "10.1.2.3",
      "::1.2.3",
      "::1.2.3.4.5",
      "::256.1.2.3",
      "::ffff:10.01.2.3",  // a leading zero, which some readers take for octal
      "1.2.3.4::",
      "1:2:3:4:5:6:7:1.2.3.4",
      "WS1",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    Ipv6Address address = FromHex("0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(ParseIPv6(text, &address));
    EXPECT_EQ(address, FromHex("0123456789abcdef0123456789abcdef"));
  }
}

}  // namespace
}  // namespace lumisto::platform
