#include "cache/resolver_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/cache/address.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_name_service.h"
#include "tests/fakes/fake_thread_starter.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto {
namespace {

using testing::Ip;

class ResolverQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { clock_.SetRealSleepMs(1); }

  // Blocks until the clock has recorded `n` more sleeps than `before`.
  void WaitForSleeps(size_t before, size_t n) {
    while (clock_.Sleeps().size() < before + n) std::this_thread::yield();
  }

  testing::FakeClock clock_;
  CResolverQueue queue_{clock_};
};

TEST_F(ResolverQueueTest, RecordsLeaveInArrivalOrderWithTheirTextsWhole) {
  const std::string longAccount = "CORP\\" + std::string(300, 'u');
  const std::string longComputer = std::string(100, 'c');
  queue_.Enqueue("D\\a", "PC1");
  queue_.Enqueue(longAccount.c_str(), longComputer.c_str());
  queue_.Enqueue("D\\c", "PC3");
  queue_.Enqueue(nullptr, "PC4");  // not queued
  EXPECT_EQ(queue_.Count(), 3u);
  std::string account, computer;
  const std::pair<std::string, std::string> expected[] = {
      {"D\\a", "PC1"}, {longAccount, longComputer}, {"D\\c", "PC3"}};
  for (const auto& [a, c] : expected) {
    queue_.Dequeue(&account, &computer);
    EXPECT_EQ(account, a);
    EXPECT_EQ(computer, c);
  }
  EXPECT_EQ(queue_.Count(), 0u);
  EXPECT_TRUE(clock_.Sleeps().empty());
}

TEST_F(ResolverQueueTest, EnqueueOnAFullQueueReturnsAfterADequeue) {
  for (size_t i = 0; i < CResolverQueue::kCapacity; ++i) queue_.Enqueue("D\\u", "PC");
  std::atomic<bool> returned{false};
  size_t before = clock_.Sleeps().size();
  std::thread producer([&] {
    queue_.Enqueue("D\\late", "PC");
    returned = true;
  });
  WaitForSleeps(before, 3);  // it has looked three times and is waiting
  EXPECT_FALSE(returned);
  std::string account, computer;
  queue_.Dequeue(&account, &computer);
  producer.join();  // returns at its next look
  EXPECT_EQ(queue_.Count(), CResolverQueue::kCapacity);
  for (uint64_t ms : clock_.Sleeps()) EXPECT_EQ(ms, 50u);
}

TEST_F(ResolverQueueTest, DequeueOnAnEmptyQueueReturnsAfterAnEnqueue) {
  std::atomic<bool> returned{false};
  std::string account, computer;
  std::thread consumer([&] {
    queue_.Dequeue(&account, &computer);
    returned = true;
  });
  WaitForSleeps(0, 3);
  EXPECT_FALSE(returned);
  queue_.Enqueue("D\\bob", "PC9");
  consumer.join();
  EXPECT_EQ(account, "D\\bob");
  EXPECT_EQ(computer, "PC9");
  for (uint64_t ms : clock_.Sleeps()) EXPECT_EQ(ms, 50u);
}

TEST_F(ResolverQueueTest, AStoppableDequeueGivesUpOnlyWhenEmpty) {
  platform::ManualResetEvent stop(true);
  queue_.Enqueue("D\\a", "PC1");
  std::string account, computer;
  EXPECT_TRUE(queue_.Dequeue(&account, &computer, &stop));
  EXPECT_FALSE(queue_.Dequeue(&account, &computer, &stop));
}

class ResolverPoolTest : public ::testing::Test {
 protected:
  testing::FakeClock clock_;
  testing::FakeNameService names_;
  testing::FakeThreadStarter threads_;
  testing::RecordingEventSink events_;
  CResolverQueue queue_{clock_};
  CCacheComputerIp computers_{&names_, clock_};
  CCacheLogon logons_{clock_, *testing::RealSystem().files};
  platform::ManualResetEvent stop_;
  ResolverPool pool_{queue_, computers_, logons_, &stop_};
};

TEST_F(ResolverPoolTest, TenThreadsAfterStartAndNoMore) {
  threads_.HoldBodies();
  EXPECT_TRUE(StartResolverPool(pool_, threads_, events_));
  EXPECT_EQ(threads_.Started(), 10);
  EXPECT_EQ(threads_.Attempts(), 10);
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(ResolverPoolTest, AThreadThatCannotBeCreatedStopsThePoolStart) {
  threads_.HoldBodies();
  threads_.FailFrom(4);
  EXPECT_FALSE(StartResolverPool(pool_, threads_, events_));
  EXPECT_EQ(threads_.Attempts(), 4);
  EXPECT_EQ(threads_.Started(), 3);
  EXPECT_EQ(events_.Events(),
            (std::vector<testing::RecordedEvent>{{1, "Error creating resolver thread pool"}}));
}

TEST_F(ResolverPoolTest, ResolvedRecordsLandInTheLogonCacheOthersVanish) {
  clock_.SetRealSleepMs(1);
  names_.Set("WS1", {Ip(192, 0, 2, 1)});
  names_.Set("WS2", {Ip(192, 0, 2, 2)});
  ASSERT_TRUE(StartResolverPool(pool_, threads_, events_));
  queue_.Enqueue("CORP\\alice", "WS1");
  queue_.Enqueue("CORP\\ghost", "NOWHERE");
  queue_.Enqueue("CORP\\bob", "ws2");
  stop_.Set();
  threads_.JoinAll();  // each ends once the queue is empty

  OwnedBytes block;
  size_t length = 0;
  ASSERT_TRUE(logons_.Serialize(0, false, &block, &length));
  std::string body(reinterpret_cast<char*>(block.get()) + 4, length - 4);
  EXPECT_EQ(body, std::string("CORP\\bob+\xc0\x00\x02\x02"
                              "CORP\\alice+\xc0\x00\x02\x01",
                              28));
  EXPECT_EQ(names_.Calls("NOWHERE"), 1);
  EXPECT_EQ(computers_.CountForTest(), 2u);
  EXPECT_TRUE(events_.Events().empty());
}

}  // namespace
}  // namespace lumisto
