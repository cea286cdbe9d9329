#include "server/allowed_servers.h"

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto {
namespace {

uint32_t Address(const char* dotted) {
  uint32_t a = 0;
  EXPECT_TRUE(platform::ParseIPv4(dotted, &a)) << dotted;
  return a;
}

TEST(AllowedServers, DefaultIsLoopbackOnly) {
  AllowedServers loopback;
  EXPECT_TRUE(loopback.Allows(Address("127.0.0.1")));
  EXPECT_TRUE(loopback.Allows(Address("127.255.0.9")));
  EXPECT_FALSE(loopback.Allows(Address("128.0.0.1")));
  EXPECT_FALSE(loopback.Allows(Address("10.0.0.1")));
}

TEST(AllowedServers, AddressesAndBlocks) {
  testing::RecordingEventSink events;
  AllowedServers allowed =
      AllowedServers::Parse("10.1.2.3, 192.168.0.0/16\t172.16.5.9/12,,0.0.0.0/32\r\n", events);
  EXPECT_TRUE(events.Events().empty());
  struct Case {
    const char* peer;
    bool allowed;
  };
  const Case cases[] = {
      {"10.1.2.3", true},        {"10.1.2.4", false},    {"192.168.0.1", true},
      {"192.168.255.255", true}, {"192.169.0.1", false}, {"172.16.0.0", true},
      {"172.31.255.255", true},  {"172.32.0.0", false},  {"0.0.0.0", true},
      {"127.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed.Allows(Address(c.peer)), c.allowed) << c.peer;

  AllowedServers everyone = AllowedServers::Parse("0.0.0.0/0", events);
  EXPECT_TRUE(everyone.Allows(Address("203.0.113.7")));
}

TEST(AllowedServers, MalformedEntriesAreReportedAndLeftOut) {
  testing::RecordingEventSink events;
  AllowedServers allowed = AllowedServers::Parse(
      "10.0.0.1 host.example 1.2.3 1.2.3.4/ 1.2.3.4/33 1.2.3.4/x 256.0.0.1 1.2.3.4/8/8", events);
  EXPECT_TRUE(allowed.Allows(Address("10.0.0.1")));
  EXPECT_FALSE(allowed.Allows(Address("1.2.3.4")));
  EXPECT_EQ(events.Texts(),
            (std::vector<std::string>{
                "AllowedServers entry host.example ignored", "AllowedServers entry 1.2.3 ignored",
                "AllowedServers entry 1.2.3.4/ ignored", "AllowedServers entry 1.2.3.4/33 ignored",
                "AllowedServers entry 1.2.3.4/x ignored", "AllowedServers entry 256.0.0.1 ignored",
                "AllowedServers entry 1.2.3.4/8/8 ignored"}));
  for (const auto& e : events.Events()) EXPECT_EQ(e.type, kEventError);

  // Nothing but malformed entries admits no one, loopback included.
  AllowedServers none = AllowedServers::Parse("nobody", events);
  EXPECT_FALSE(none.Allows(Address("127.0.0.1")));
}

}  // namespace
}  // namespace lumisto
