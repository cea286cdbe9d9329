// What every platform::NameService promises, as a typed test suite. An
// implementation's tests instantiate it with a harness that answers from
// the hosts table kContractHosts below:
//
//   struct Harness {
//     platform::NameService& names();
//     // False where the implementation cannot be asked safely here (the
//     // system's resolver outside a network of its own): the test skips.
//     bool Ready();
//   };
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/name_service.h"
#include "platform/socket.h"

namespace lumisto::testing {

// The hosts table of the contract, one line of a hosts file each: an
// address, the computer's name, its aliases. Names compare without regard
// to letter case; a name's addresses are taken in table order.
inline constexpr const char* kContractHosts[] = {
    "10.1.2.20 ws20.corp.test ws20", "2001:db8::20 ws20.corp.test ws20",
    "10.1.2.21 ws21.corp.test ws21", "10.1.2.31 ws21.corp.test ws21",
    "fe80::21 ws21.corp.test",       "2001:db8::30 v6only.corp.test v6only",
};

template <typename Harness>
class NameServiceContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness_.Ready()) GTEST_SKIP() << "runs where the resolver asks no one outside";
  }
  platform::NameService& names() { return harness_.names(); }

  // The dotted address `name` resolves to, or "none".
  std::string Forward(const char* name) {
    uint32_t address = 0;
    if (!names().ResolveIpv4(name, &address)) return "none";
    return platform::FormatIPv4(address);
  }
  // The name of the IPv6 address `text`, or "none".
  std::string Reverse(const char* text) {
    platform::Ipv6Address address;
    EXPECT_TRUE(platform::ParseIPv6(text, &address)) << text;
    std::string name = "untouched";
    if (!names().ReverseLookupIpv6(address, &name)) return "none";
    return name;
  }
  Harness harness_;
};

TYPED_TEST_SUITE_P(NameServiceContract);

// A name's first IPv4 address, by its name or an alias, in any letter case;
// nothing for a name with IPv6 addresses only, or none at all.
TYPED_TEST_P(NameServiceContract, NamesResolveToTheirFirstIpv4Address) {
  const std::pair<const char*, const char*> cases[] = {
      {"ws20.corp.test", "10.1.2.20"}, {"ws20", "10.1.2.20"},
      {"WS20.Corp.Test", "10.1.2.20"}, {"ws21", "10.1.2.21"},
      {"v6only.corp.test", "none"},    {"v6only", "none"},
      {"nowhere.corp.test", "none"},
  };
  for (const auto& [name, address] : cases) EXPECT_EQ(this->Forward(name), address) << name;
}

// An IPv6 address gives its computer's name (the first name of its line),
// whichever way the address is written; an address that has none gives
// nothing.
TYPED_TEST_P(NameServiceContract, Ipv6AddressesGiveTheirComputersName) {
  const std::pair<const char*, const char*> cases[] = {
      {"2001:db8::20", "ws20.corp.test"},
      {"2001:0db8:0000:0000:0000:0000:0000:0020", "ws20.corp.test"},
      {"fe80::21", "ws21.corp.test"},
      {"2001:db8::30", "v6only.corp.test"},
      {"2001:db8::99", "none"},
  };
  for (const auto& [address, name] : cases) EXPECT_EQ(this->Reverse(address), name) << address;
}

// An empty name is no computer's: it resolves to nothing (a resolver left
// to itself may take it for this machine), and the address is left alone.
TYPED_TEST_P(NameServiceContract, AnEmptyNameDoesNotResolve) {
  uint32_t address = 0xDEADBEEF;
  EXPECT_FALSE(this->names().ResolveIpv4("", &address));
  EXPECT_EQ(address, 0xDEADBEEFu);
}

TYPED_TEST_P(NameServiceContract, HostNameFitsItsBufferOrFails) {
  char name[256];
  ASSERT_EQ(this->names().GetHostName(name, sizeof name), 0);
  const size_t length = std::strlen(name);
  EXPECT_GT(length, 0u);
  EXPECT_EQ(this->names().GetHostName(name, static_cast<int>(length)), -1);
}

REGISTER_TYPED_TEST_SUITE_P(NameServiceContract, NamesResolveToTheirFirstIpv4Address,
                            Ipv6AddressesGiveTheirComputersName, AnEmptyNameDoesNotResolve,
                            HostNameFitsItsBufferOrFails);

}  // namespace lumisto::testing
