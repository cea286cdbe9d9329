// Start-up's part in the listener: its registry values and its thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/service/service_fixture.h"

namespace lumisto {
namespace {

using testing::TestService;

class ServiceListenerTest : public testing::ServiceFixture {
 protected:
  // Runs the listener made by start-up until it has bound its port.
  static platform::SocketAddress BoundAddress(Agent& agent, testing::FakeSockets& sockets) {
    EXPECT_TRUE(agent.listener);
    if (!agent.listener) return {};
    std::thread listener([&] { agent.listener->ListenerThread(); });
    for (int i = 0; i < 5000 && sockets.Binds() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    agent.listener->RequestStop();
    sockets.Shutdown();
    listener.join();
    return sockets.LastBound();
  }
};

TEST_F(ServiceListenerTest, ListenerOnTheRegistrysPortLoopbackOnlyByDefault) {
  testing::FakeSockets sockets;
  TestService service(registry_, nullptr, nullptr, &sockets);
  service.RunUntilRunningThenStop();
  EXPECT_EQ(
      service.events.Count("AllowedServers not set: only local requesting servers are served."), 1);
  for (const auto& e : service.events.Events()) {
    if (e.text.rfind("AllowedServers", 0) == 0) {
      EXPECT_EQ(e.type, kEventWarning);
    }
  }
  platform::SocketAddress bound = BoundAddress(service.agent, sockets);
  EXPECT_EQ(bound.HostPort(), 10555);
  EXPECT_EQ(bound.address, 0u);
}

// A value that names no port (read as 0, or beyond 65535) is reported and
// the default port used, as when there is no value: port 0 would listen
// where no requesting server looks for the agent.
TEST_F(ServiceListenerTest, AgentPortThatIsNoPortIsReportedAndTheDefaultUsed) {
  struct Case {
    const char* value;
    uint16_t port;
    const char* warning;  // null: none
  };
  const Case cases[] = {
      {"abc", 10240, "Agent port 0 is not a port number. Using 10240."},
      {"0", 10240, "Agent port 0 is not a port number. Using 10240."},
      {"65536", 10240, "Agent port 65536 is not a port number. Using 10240."},
      {"76091", 10240, "Agent port 76091 is not a port number. Using 10240."},
      {"-1", 10240, "Agent port -1 is not a port number. Using 10240."},
      {"65535", 65535, nullptr},
      {" 8080x", 8080, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    registry_.Set("AgentPort", c.value);
    testing::FakeSockets sockets;
    TestService service(registry_, nullptr, nullptr, &sockets);
    service.RunUntilRunningThenStop();
    for (const auto& e : service.events.Events()) {
      if (e.text.rfind("Agent port", 0) == 0) {
        EXPECT_EQ(e.type, kEventWarning);
        EXPECT_EQ(e.text, c.warning ? c.warning : "");
      }
    }
    if (c.warning != nullptr) {
      EXPECT_EQ(service.events.Count(c.warning), 1);
    }
    EXPECT_EQ(BoundAddress(service.agent, sockets).HostPort(), c.port);
  }
}

TEST_F(ServiceListenerTest, AllowedServersValueIsParsedAndReported) {
  struct Case {
    const char* value;
    bool notSet;
    std::vector<std::string> ignored;
  } cases[] = {
      {"10.0.0.0/8, bogus 1.2.3.4/33", false, {"bogus", "1.2.3.4/33"}},
      {" , ", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    registry_.Set("AllowedServers", c.value);
    testing::FakeSockets sockets;
    TestService service(registry_, nullptr, nullptr, &sockets);
    service.RunUntilRunningThenStop();
    EXPECT_EQ(
        service.events.Count("AllowedServers not set: only local requesting servers are served."),
        c.notSet ? 1 : 0);
    for (const auto& entry : c.ignored)
      EXPECT_EQ(service.events.Count("AllowedServers entry " + entry + " ignored"), 1);
  }
}

// Replies go out in UTF-8 unless WireEncoding asks for the code page; a
// value that names neither is reported and UTF-8 kept.
TEST_F(ServiceListenerTest, WireEncodingValues) {
  const struct {
    const char* value;  // null: not set
    bool reported;
  } cases[] = {{nullptr, false}, {"ansi", false}, {"UTF8", false}, {"latin1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(not set)");
    if (c.value != nullptr) registry_.Set("WireEncoding", c.value);
    testing::FakeSockets sockets;
    TestService service(registry_, nullptr, nullptr, &sockets);
    service.RunUntilRunningThenStop();
    EXPECT_TRUE(service.agent.listener);
    EXPECT_EQ(service.events.Count("WireEncoding latin1 unknown: replies go out in UTF-8"),
              c.reported ? 1 : 0);
    for (const auto& e : service.events.Events()) {
      if (e.text.rfind("WireEncoding", 0) == 0) {
        EXPECT_EQ(e.type, kEventWarning);
      }
    }
  }
}

}  // namespace
}  // namespace lumisto
