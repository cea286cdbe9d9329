// Start-up's part in the listener: its registry values and its thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/service/service_fixture.h"

namespace lumisto {
namespace {

using testing::NetworkStarts;

class ServiceListenerTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    dir_.Write("etc/config.conf", "DOMInterval 0\n");
    dir_.Write("etc/ignore.txt", "");
    dir_.Write("etc/mapping.dat", "");
    registry_.Set("InstallDir", dir_.path());
    registry_.Set("AgentPort", "10555");
    registry_.Set("SleepOnBoot", "0");
    platform_.sockets = &sockets_;
    threads_.HoldBodies();  // the agent's threads would loop for ever
  }
  void RunAndStop() { testing::RunUntilRunningThenStop(host_, scm_); }
  // Runs the listener made by start-up until it has bound its port.
  platform::SocketAddress BoundAddress() {
    EXPECT_TRUE(agent_.listener);
    if (!agent_.listener) return {};
    std::thread listener([&] { agent_.listener->ListenerThread(); });
    for (int i = 0; i < 5000 && sockets_.Binds() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    agent_.listener->RequestStop();
    sockets_.Shutdown();
    listener.join();
    return sockets_.LastBound();
  }
};

TEST_F(ServiceListenerTest, ListenerOnTheRegistrysPortLoopbackOnlyByDefault) {
  RunAndStop();
  EXPECT_EQ(events_.Count("AllowedServers not set: only local requesting servers are served."), 1);
  for (const auto& e : events_.Events()) {
    if (e.text.rfind("AllowedServers", 0) == 0) {
      EXPECT_EQ(e.type, kEventWarning);
    }
  }
  platform::SocketAddress bound = BoundAddress();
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
    testing::FakeServiceControl scm;
    testing::FakeThreadStarter threads;
    threads.HoldBodies();
    testing::RecordingEventSink events;
    testing::FakeSockets sockets;
    registry_.Set("AgentPort", c.value);
    Platform platform{scm, registry_, clock_, threads, events, files_, &NetworkStarts, net_};
    platform.sockets = &sockets;
    Agent agent{platform};
    ServiceHost host{agent};
    testing::RunUntilRunningThenStop(host, scm);
    for (const auto& e : events.Events()) {
      if (e.text.rfind("Agent port", 0) == 0) {
        EXPECT_EQ(e.type, kEventWarning);
        EXPECT_EQ(e.text, c.warning ? c.warning : "");
      }
    }
    if (c.warning != nullptr) {
      EXPECT_EQ(events.Count(c.warning), 1);
    }
    ASSERT_TRUE(agent.listener);
    std::thread listener([&] { agent.listener->ListenerThread(); });
    for (int i = 0; i < 5000 && sockets.Binds() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    agent.listener->RequestStop();
    sockets.Shutdown();
    listener.join();
    EXPECT_EQ(sockets.LastBound().HostPort(), c.port);
  }
}

TEST_F(ServiceListenerTest, AllowedServersValueIsParsedAndReported) {
  registry_.Set("AllowedServers", "10.0.0.0/8, bogus 1.2.3.4/33");
  RunAndStop();
  EXPECT_EQ(events_.Count("AllowedServers not set: only local requesting servers are served."), 0);
  EXPECT_EQ(events_.Count("AllowedServers entry bogus ignored"), 1);
  EXPECT_EQ(events_.Count("AllowedServers entry 1.2.3.4/33 ignored"), 1);
}

TEST_F(ServiceListenerTest, AllowedServersOfOnlySeparatorsIsNotSet) {
  registry_.Set("AllowedServers", " , ");
  RunAndStop();
  EXPECT_EQ(events_.Count("AllowedServers not set: only local requesting servers are served."), 1);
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
    testing::FakeServiceControl scm;
    testing::FakeThreadStarter threads;
    threads.HoldBodies();
    testing::RecordingEventSink events;
    testing::FakeSockets sockets;
    if (c.value != nullptr) registry_.Set("WireEncoding", c.value);
    Platform platform{scm, registry_, clock_, threads, events, files_, &NetworkStarts, net_};
    platform.sockets = &sockets;
    Agent agent{platform};
    ServiceHost host{agent};
    testing::RunUntilRunningThenStop(host, scm);
    EXPECT_TRUE(agent.listener);
    EXPECT_EQ(events.Count("WireEncoding latin1 unknown: replies go out in UTF-8"),
              c.reported ? 1 : 0);
    for (const auto& e : events.Events()) {
      if (e.text.rfind("WireEncoding", 0) == 0) {
        EXPECT_EQ(e.type, kEventWarning);
      }
    }
  }
}

TEST_F(ServiceListenerTest, ListenerThreadThatCannotStartEndsStartUp) {
  // Let every thread start up to the listener's succeed: the first start
  // that fails with the listener's message is the listener's.
  bool found = false;
  for (int n = 1; n <= 40 && !found; ++n) {
    testing::FakeServiceControl scm;
    testing::FakeThreadStarter threads;
    threads.HoldBodies();
    threads.FailFrom(n);
    testing::RecordingEventSink events;
    Platform platform{scm, registry_, clock_, threads, events, files_, &NetworkStarts, net_};
    platform.sockets = &sockets_;
    Agent agent{platform};
    ServiceHost host{agent};
    host.Main();
    if (events.Count("Unable to start KORVANE Lumisto.") == 0) continue;
    found = true;
    EXPECT_EQ(events.Events().back(),
              (testing::RecordedEvent{1, "Unable to start KORVANE Lumisto."}));
    for (const auto& r : scm.Reports()) EXPECT_NE(r.currentState, platform::kServiceRunning);
    EXPECT_EQ(scm.Reports().back().currentState, platform::kServiceStopped);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace lumisto
