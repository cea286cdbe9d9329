#include "server/listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_sockets.h"
#include "tests/fakes/fake_thread_starter.h"
#include "tests/fakes/recording_event_sink.h"
#include "tools/frame.h"

namespace lumisto {
namespace {

constexpr uint32_t kLoopbackPeer = 0x0100007F;  // 127.0.0.1, first octet lowest
uint32_t Peer(const char* dotted) {
  uint32_t a = 0;
  platform::ParseIPv4(dotted, &a);
  return a;
}

// Waits (really) until `done` holds, for at most five seconds.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

bool Contains(const std::vector<platform::SocketHandle>& v, platform::SocketHandle h) {
  return std::find(v.begin(), v.end(), h) != v.end();
}

class ListenerTest : public ::testing::Test {
 protected:
  testing::FakeSockets sockets_;
  testing::FakeClock clock_;
  testing::FakeThreadStarter threads_;
  testing::RecordingEventSink events_;
  ListenerSettings settings_;
  std::unique_ptr<CListener> listener_;
  std::thread thread_;
  bool result_ = false;

  void SetUp() override { clock_.SetRealSleepMs(1); }

  void Start() {
    listener_ = std::make_unique<CListener>(sockets_, clock_, threads_, events_, RequestHandlers{},
                                            settings_);
    thread_ = std::thread([this] { result_ = listener_->ListenerThread(); });
  }
  void TearDown() override {
    if (listener_) listener_->RequestStop();
    sockets_.Shutdown();
    if (thread_.joinable()) thread_.join();
    threads_.JoinAll();
  }
  // Queues a connection and waits until the listener has dealt with it:
  // closed it, or handed it to a worker that is now held in its first read.
  void Connect(platform::SocketHandle h, uint32_t peer = kLoopbackPeer) {
    int held = sockets_.Held();
    sockets_.QueueConnection(h, peer);
    ASSERT_TRUE(Eventually([&] {
      return Contains(sockets_.Closed(), h) || sockets_.Held() > held;
    })) << h;
  }
};

TEST_F(ListenerTest, SuccessiveConnectionsGoToTheWorkersInTurn) {
  settings_.port = 10555;
  Start();
  std::vector<int> chosen;
  for (int i = 0; i < 12; ++i) {
    platform::SocketHandle h = 100 + i;
    Connect(h);  // the peer closes at once: the worker closes and goes idle
    chosen.push_back(listener_->rotationIndex());
  }
  EXPECT_EQ(chosen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2}));
  EXPECT_EQ(sockets_.LastBound().HostPort(), 10555);
  EXPECT_EQ(sockets_.LastBound().address, 0u);  // all local interfaces
  EXPECT_EQ(threads_.Started(), 10);
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(ListenerTest, TenServedAndTheEleventhClosedAtOnce) {
  sockets_.HoldReceives(true);
  Start();
  for (int i = 0; i < 10; ++i) Connect(100 + i);
  ASSERT_EQ(sockets_.Held(), 10);
  Connect(110);
  EXPECT_EQ(sockets_.Closed(), std::vector<platform::SocketHandle>{110});
  EXPECT_TRUE(sockets_.SendSizes().empty());
  // Once the peers are gone the workers are idle again and serve anew.
  sockets_.HoldReceives(false);
  ASSERT_TRUE(Eventually([&] { return sockets_.Closed().size() == 11; }));
  // Each worker sets itself idle just after closing: a new connection is
  // served as soon as that has happened.
  sockets_.HoldReceives(true);
  bool served = false;
  for (platform::SocketHandle h = 111; h < 211 && !served; ++h) {
    Connect(h);
    served = sockets_.Held() == 1;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
}

// A requesting server that leaves a connection and opens the next one at
// once must not find its old worker still counted busy: a worker whose peer
// has closed is waited for, briefly, instead of the new connection being
// closed.
TEST_F(ListenerTest, WorkerWhosePeerHasLeftIsWaitedFor) {
  sockets_.HoldReceives(true);
  Start();
  for (int i = 0; i < 10; ++i) Connect(100 + i);
  // The peers have gone, but their workers have not noticed yet.
  sockets_.SetHeldPeersClosed(true);
  sockets_.QueueConnection(110, kLoopbackPeer);
  ASSERT_TRUE(Eventually([&] {
    std::vector<uint64_t> sleeps = clock_.Sleeps();
    return std::count(sleeps.begin(), sleeps.end(), 1u) > 0;
  }));
  sockets_.HoldReceives(false);
  ASSERT_TRUE(Eventually([&] { return Contains(sockets_.Closed(), 110); }));
  EXPECT_TRUE(Contains(sockets_.ReadWaits(), 110));  // served, not closed at once

  // The wait is bounded: a worker that does not let go in time costs the new
  // connection, closed unanswered.
  sockets_.HoldReceives(true);
  for (int i = 0; i < 10; ++i) Connect(200 + i);
  size_t sleepsBefore = clock_.Sleeps().size();
  Connect(210);
  EXPECT_TRUE(Contains(sockets_.Closed(), 210));
  EXPECT_FALSE(Contains(sockets_.ReadWaits(), 210));
  EXPECT_EQ(clock_.Sleeps().size() - sleepsBefore, static_cast<size_t>(CListener::kLeavingWaitMs));
}

// A worker that ends its connection while the listener looks for one whose
// peer has left is taken, not missed: here every worker but the first ends
// while the listener asks about the first one's peer (still there).
TEST_F(ListenerTest, WorkerThatEndsWhileTheListenerLooksIsTaken) {
  sockets_.HoldReceives(true);
  Start();
  for (int i = 0; i < 10; ++i) Connect(100 + i);
  auto looked = std::make_shared<std::atomic<bool>>(false);
  sockets_.OnPeerClosed([this, looked] {
    if (looked->exchange(true)) return;
    sockets_.HoldReceives(false);  // the peers close: the workers not locked end
    Eventually([this] { return sockets_.Closed().size() >= 9; });
  });
  sockets_.QueueConnection(110, kLoopbackPeer);
  ASSERT_TRUE(Eventually([&] { return Contains(sockets_.Closed(), 110); }));
  EXPECT_TRUE(Contains(sockets_.ReadWaits(), 110));  // served, not closed at once
}

TEST_F(ListenerTest, WorkerWithoutThreadIsNeverChosen) {
  threads_.FailFrom(3);  // workers 0 and 1 get threads, 2 to 9 do not
  sockets_.HoldReceives(true);
  Start();
  Connect(100);
  EXPECT_EQ(listener_->rotationIndex(), 1);
  Connect(101);
  EXPECT_EQ(listener_->rotationIndex(), 0);  // 2 to 9 passed over
  Connect(102);                              // both busy: closed at once
  EXPECT_EQ(sockets_.Closed(), std::vector<platform::SocketHandle>{102});
  EXPECT_EQ(events_.Count("Unable to continue manager."), 8);
  EXPECT_EQ(events_.Events()[0].type, kEventError);
}

TEST_F(ListenerTest, PeersOutsideAllowedServersAreRefusedBeforeAnyRead) {
  settings_.allowed = AllowedServers::Parse("10.0.0.0/24", events_);
  Start();
  Connect(100, Peer("10.0.1.9"));
  Connect(101, Peer("10.0.1.9"));
  Connect(102, Peer("127.0.0.1"));
  clock_.Advance(60);
  Connect(103, Peer("10.0.1.9"));
  EXPECT_EQ(sockets_.ReceiveSizes().size(), 0u);
  EXPECT_EQ(events_.Texts(), (std::vector<std::string>{"Connection refused from 10.0.1.9",
                                                       "Connection refused from 127.0.0.1",
                                                       "Connection refused from 10.0.1.9"}));
  Connect(104, Peer("10.0.0.77"));
  EXPECT_TRUE(Eventually([&] { return sockets_.ReceiveSizes().size() == 1; }));
}

TEST_F(ListenerTest, PortFreedAfterTwoMinutes) {
  sockets_.failBind = 12;  // attempts at 0, 10, ..., 110 seconds fail
  Start();
  Connect(100);
  std::vector<uint64_t> sleeps = clock_.Sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 10000u), 12);
  EXPECT_EQ(sockets_.Binds(), 13);
  EXPECT_EQ(sockets_.Creates(), 13);
  EXPECT_EQ(events_.Events(),
            (std::vector<testing::RecordedEvent>(
                2, {2, "Unable to start KORVANE Lumisto: port busy, waiting up to 5 minutes."})));
}

TEST_F(ListenerTest, PortHeldForGood) {
  sockets_.failBind = 1000;
  Start();
  thread_.join();
  EXPECT_FALSE(result_);
  EXPECT_EQ(sockets_.Binds(), 30);
  EXPECT_EQ(events_.Count("Unable to start KORVANE Lumisto: port busy, waiting up to 5 minutes."),
            5);
  // Each failed attempt's socket is closed before the next is made.
  EXPECT_EQ(sockets_.Closed().size(), 30u);
}

// Many connections through ten real worker threads: each is served and
// closed exactly once, whatever the interleaving (ThreadSanitizer run).
TEST(ListenerConcurrency, EveryConnectionClosedExactlyOnce) {
  testing::FakeSockets sockets;
  testing::FakeClock clock;
  clock.SetRealSleepMs(1);
  testing::FakeThreadStarter threads;
  testing::RecordingEventSink events;
  CListener listener(sockets, clock, threads, events, RequestHandlers{}, ListenerSettings{});
  std::thread thread([&] { listener.ListenerThread(); });
  for (int i = 0; i < 300; ++i) {
    sockets.Incoming(peer::BuildFrame(4, nullptr, 0));
    sockets.QueueConnection(1000 + i, kLoopbackPeer);
  }
  ASSERT_TRUE(Eventually([&] { return sockets.Closed().size() == 300; }));
  std::vector<platform::SocketHandle> closed = sockets.Closed();
  std::sort(closed.begin(), closed.end());
  for (int i = 0; i < 300; ++i) EXPECT_EQ(closed[i], 1000 + i);
  listener.RequestStop();
  sockets.Shutdown();
  thread.join();
  threads.JoinAll();
}

}  // namespace
}  // namespace lumisto
