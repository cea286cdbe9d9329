// The agent's IPv6 text against the system's own (inet_ntop, inet_pton), on
// many addresses shaped like real ones: runs of zero groups of every length
// and place, IPv4-mapped and link-local addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/socket.h"

namespace lumisto::platform {
namespace {

Ipv6Address RandomAddress(std::mt19937& random) {
  Ipv6Address address;
  for (auto& b : address.bytes) b = static_cast<uint8_t>(random());
  switch (random() % 4) {
    case 0: {  // a run of zero groups
      const unsigned start = random() % 8, length = random() % (9 - start);
      for (unsigned g = start; g < start + length; ++g)
        address.bytes[2 * g] = address.bytes[2 * g + 1] = 0;
      break;
    }
    case 1:  // IPv4-mapped
      for (int i = 0; i < 10; ++i) address.bytes[i] = 0;
      address.bytes[10] = address.bytes[11] = 0xFF;
      break;
    case 2:  // link-local
      address.bytes[0] = 0xFE;
      address.bytes[1] = 0x80;
      for (int i = 2; i < 8; ++i) address.bytes[i] = 0;
      break;
    default:  // small groups, which print short
      for (int g = 0; g < 8; ++g) address.bytes[2 * g] = 0;
      break;
  }
  return address;
}

TEST(Ipv6TextAgainstTheSystem, EachReadsWhatTheOtherWrites) {
  std::mt19937 random(6);
  for (int i = 0; i < 20000; ++i) {
    const Ipv6Address address = RandomAddress(random);
    char system[INET6_ADDRSTRLEN];
    ASSERT_NE(::inet_ntop(AF_INET6, address.bytes, system, sizeof system), nullptr);
    Ipv6Address parsed;
    ASSERT_TRUE(ParseIPv6(system, &parsed)) << system;
    EXPECT_EQ(parsed, address) << system;

    const std::string ours = FormatIPv6(address);
    uint8_t back[16];
    ASSERT_EQ(::inet_pton(AF_INET6, ours.c_str(), back), 1) << ours;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 16),
              std::string(reinterpret_cast<const char*>(address.bytes), 16))
        << ours;
  }
}

// Texts near valid ones (the system's own, with characters changed, added
// or removed) are read exactly as the system reads them, or refused as it
// refuses them.
TEST(Ipv6TextAgainstTheSystem, TextsNearValidOnesAreReadAsTheSystemReadsThem) {
  std::mt19937 random(7);
  const std::string alphabet = "0123456789abcdefABCDEF::..%[] g";
  for (int i = 0; i < 100000; ++i) {
    const Ipv6Address address = RandomAddress(random);
    char system[INET6_ADDRSTRLEN];
    ASSERT_NE(::inet_ntop(AF_INET6, address.bytes, system, sizeof system), nullptr);
    std::string text = system;
    for (unsigned m = 1 + random() % 3; m > 0; --m) {
      const size_t at = random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          if (at < text.size()) text[at] = c;
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        default:
          if (at < text.size()) text.erase(at, 1);
      }
    }
    uint8_t expected[16];
    const bool systemReads = ::inet_pton(AF_INET6, text.c_str(), expected) == 1;
    Ipv6Address parsed;
    ASSERT_EQ(ParseIPv6(text, &parsed), systemReads) << text;
    if (systemReads) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(expected), 16),
                std::string(reinterpret_cast<const char*>(parsed.bytes), 16))
          << text;
    }
  }
}

}  // namespace
}  // namespace lumisto::platform
