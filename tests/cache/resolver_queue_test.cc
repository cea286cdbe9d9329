#include "cache/resolver_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  // Blocks until `producers` callers wait in Enqueue and `consumers` in
  // Dequeue.
  void WaitForWaiters(int producers, int consumers) {
    for (;;) {
      CResolverQueue::Waiters w = queue_.WaitersForTest();
      if (w.producers == producers && w.consumers == consumers) return;
      std::this_thread::yield();
    }
  }

  CResolverQueue queue_;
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
    ASSERT_TRUE(queue_.Dequeue(&account, &computer));
    EXPECT_EQ(account, a);
    EXPECT_EQ(computer, c);
  }
  EXPECT_EQ(queue_.Count(), 0u);
}

// A full queue holds its producer until a record is taken; the taking wakes
// it, with no poll period in between.
TEST_F(ResolverQueueTest, EnqueueOnAFullQueueReturnsAfterADequeue) {
  for (size_t i = 0; i < CResolverQueue::kCapacity; ++i) queue_.Enqueue("D\\u", "PC");
  std::atomic<bool> returned{false};
  std::thread producer([&] {
    queue_.Enqueue("D\\late", "PC");
    returned = true;
  });
  WaitForWaiters(1, 0);
  EXPECT_FALSE(returned);
  std::string account, computer;
  ASSERT_TRUE(queue_.Dequeue(&account, &computer));
  producer.join();
  EXPECT_EQ(queue_.Count(), CResolverQueue::kCapacity);
}

// Each of several waiting consumers is woken by a record of its own.
TEST_F(ResolverQueueTest, DequeueOnAnEmptyQueueReturnsAfterAnEnqueue) {
  constexpr int kConsumers = 3;
  std::vector<std::string> accounts(kConsumers), computers(kConsumers);
  std::vector<std::thread> consumers;
  for (int i = 0; i < kConsumers; ++i)
    consumers.emplace_back([&, i] { EXPECT_TRUE(queue_.Dequeue(&accounts[i], &computers[i])); });
  WaitForWaiters(0, kConsumers);
  for (int i = 0; i < kConsumers; ++i) {
    queue_.Enqueue(("D\\u" + std::to_string(i)).c_str(), "PC9");
    WaitForWaiters(0, kConsumers - 1 - i);  // exactly one consumer was woken
  }
  for (auto& t : consumers) t.join();
  std::sort(accounts.begin(), accounts.end());
  EXPECT_EQ(accounts, (std::vector<std::string>{"D\\u0", "D\\u1", "D\\u2"}));
  EXPECT_EQ(computers, std::vector<std::string>(kConsumers, "PC9"));
}

// Closing wakes every waiting consumer empty-handed; what is queued after
// is still handed out, and only an empty closed queue says no.
TEST_F(ResolverQueueTest, AClosedQueueReleasesItsWaitersAndStillHandsOutRecords) {
  std::vector<std::thread> waiting;
  for (int i = 0; i < 2; ++i)
    waiting.emplace_back([&] {
      std::string account, computer;
      EXPECT_FALSE(queue_.Dequeue(&account, &computer));
    });
  WaitForWaiters(0, 2);
  queue_.Close();
  for (auto& t : waiting) t.join();

  queue_.Enqueue("D\\a", "PC1");
  std::string account, computer;
  EXPECT_TRUE(queue_.Dequeue(&account, &computer));
  EXPECT_EQ(account, "D\\a");
  EXPECT_FALSE(queue_.Dequeue(&account, &computer));
}

class ResolverPoolTest : public ::testing::Test {
 protected:
  testing::FakeClock clock_;
  testing::FakeNameService names_;
  testing::FakeThreadStarter threads_;
  testing::RecordingEventSink events_;
  CResolverQueue queue_;
  CCacheComputerIp computers_{&names_, clock_};
  CCacheLogon logons_{clock_, *testing::RealSystem().files};
  UnmappedSessions unmapped_;
  ResolverPool pool_{queue_, computers_, logons_, &unmapped_};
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

// Records whose client has no IPv4 address are not recorded, only counted.
TEST_F(ResolverPoolTest, ResolvedRecordsLandInTheLogonCacheOthersAreCounted) {
  names_.Set("WS1", {Ip(192, 0, 2, 1)});
  names_.Set("WS2", {Ip(192, 0, 2, 2)});
  ASSERT_TRUE(StartResolverPool(pool_, threads_, events_));
  queue_.Enqueue("CORP\\alice", "WS1");
  queue_.Enqueue("CORP\\ghost", "NOWHERE");
  queue_.Enqueue("CORP\\bob", "ws2");
  queue_.Enqueue("CORP\\carol", "2001:db8::99");
  queue_.Close();
  threads_.JoinAll();  // each ends once the queue is empty

  OwnedBytes block;
  size_t length = 0;
  ASSERT_TRUE(logons_.Serialize(0, false, &block, &length));
  std::string body(reinterpret_cast<char*>(block.get()) + 4, length - 4);
  EXPECT_EQ(body, std::string("CORP\\bob+\xc0\x00\x02\x02"
                              "CORP\\alice+\xc0\x00\x02\x01",
                              28));
  EXPECT_EQ(names_.Calls("NOWHERE"), 1);
  EXPECT_EQ(computers_.CountForTest(), 3u);  // the IPv6 address's failure is kept
  EXPECT_TRUE(events_.Events().empty());
  EXPECT_EQ(unmapped_.Take().count, 2u);
}

}  // namespace
}  // namespace lumisto
