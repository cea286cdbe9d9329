// Host-name resolution: names and dotted addresses to the first IPv4
// address, from many threads at once; IPv6 addresses to names.
//
// Under Wine the tests run in a network namespace of their own
// (run-win32-tests): a name that is not in the hosts file fails there
// without leaving the machine.
#include "platform/win32/name_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace lumisto {
namespace {

// The address's four bytes as they lie in memory: network order.
std::vector<uint8_t> Octets(uint32_t address) {
  uint8_t b[4];
  std::memcpy(b, &address, 4);
  return {b[0], b[1], b[2], b[3]};
}

// Typed over the implementation, as the contracts of tests/contracts/ are,
// so that what holds for every NameService can join them.
template <typename Implementation>
class Win32NameServiceTest : public ::testing::Test {
 protected:
  Implementation names_;
};
using NameServiceImplementations = ::testing::Types<platform::Win32NameService>;
TYPED_TEST_SUITE(Win32NameServiceTest, NameServiceImplementations);

TYPED_TEST(Win32NameServiceTest, ResolvesToTheFourBytesInNetworkOrder) {
  const struct {
    const char* name;
    std::vector<uint8_t> octets;
  } cases[] = {
      {"localhost", {127, 0, 0, 1}},
      {"127.0.0.1", {127, 0, 0, 1}},
      // A dotted address needs no name server.
      {"192.0.2.7", {192, 0, 2, 7}},
  };
  for (const auto& c : cases) {
    uint32_t address = 0;
    ASSERT_TRUE(this->names_.ResolveIpv4(c.name, &address)) << c.name;
    EXPECT_EQ(Octets(address), c.octets) << c.name;
  }
}

TYPED_TEST(Win32NameServiceTest, UnknownNameLeavesTheAddressAlone) {
  for (const char* name : {"no-such-host.invalid", "", static_cast<const char*>(nullptr)}) {
    uint32_t address = 0xDEADBEEF;
    EXPECT_FALSE(this->names_.ResolveIpv4(name, &address)) << (name ? name : "(null)");
    EXPECT_EQ(address, 0xDEADBEEFu);
  }
}

// A reverse look-up gives a name or nothing: never the address's own text
// (an address of the documentation range has no name in the hosts file,
// and no name server answers in the test's network).
TYPED_TEST(Win32NameServiceTest, ReverseLookupOfAnAddressWithoutANameFails) {
  platform::Ipv6Address address;
  ASSERT_TRUE(platform::ParseIPv6("2001:db8::7", &address));
  std::string name = "untouched";
  EXPECT_FALSE(this->names_.ReverseLookupIpv6(address, &name));
  EXPECT_EQ(name, "untouched");
}

TYPED_TEST(Win32NameServiceTest, ManyThreadsResolveAtOnce) {
  // The resolver threads of the agent: ten of them, asking together.
  std::atomic<int> resolved{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 10; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        uint32_t address = 0;
        if (this->names_.ResolveIpv4("localhost", &address) &&
            Octets(address) == std::vector<uint8_t>{127, 0, 0, 1})
          ++resolved;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(resolved.load(), 200);
}

TYPED_TEST(Win32NameServiceTest, HostNameIsTheMachinesAndFitsOrFails) {
  char name[256];
  ASSERT_EQ(this->names_.GetHostName(name, sizeof name), 0);
  std::string host(name);
  ASSERT_GT(host.size(), 0u);
  // Exactly the room the name needs, and one byte less.
  int needed = static_cast<int>(host.size()) + 1;
  EXPECT_EQ(this->names_.GetHostName(name, needed), 0);
  EXPECT_EQ(name, host);
  EXPECT_EQ(this->names_.GetHostName(name, needed - 1), -1);
}

}  // namespace
}  // namespace lumisto
