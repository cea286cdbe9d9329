#include "cache/cache_computer_ip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "tests/cache/address.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_name_service.h"

namespace lumisto {
namespace {

using testing::Ip;

constexpr uint32_t kStart = 1700000000;
constexpr uint32_t kUntouched = 0xDEADBEEF;

class CacheComputerIpTest : public ::testing::Test {
 protected:
  testing::FakeClock clock_{kStart};
  testing::FakeNameService names_;
  CCacheComputerIp cache_{&names_, clock_};

  void SetUp() override {
    names_.Set("pc7", {Ip(192, 0, 2, 7)});
    cache_.SetLifetime(3600);
  }
  // The address Resolve gives, or kUntouched when it fails.
  uint32_t Resolved(const char* name) {
    uint32_t address = kUntouched;
    bool ok = cache_.Resolve(name, &address);
    EXPECT_EQ(ok, address != kUntouched) << name;
    return address;
  }
};

TEST_F(CacheComputerIpTest, SetLifetimeRaisesShortLifetimesOnly) {
  testing::FakeClock clock;
  CCacheComputerIp fresh(nullptr, clock);
  EXPECT_EQ(fresh.Lifetime(), 86400u);
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},
                                                 {1, 3600},
                                                 {1200, 3600},
                                                 {3599, 3600},
                                                 {3600, 3600},
                                                 {86400, 86400},
                                                 {0x80000000u, 0x80000000u},
                                                 {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (auto [given, expected] : cases) {
    fresh.SetLifetime(given);
    EXPECT_EQ(fresh.Lifetime(), expected) << given;
  }
}

TEST_F(CacheComputerIpTest, NamesDifferingInLetterCaseShareOneEntry) {
  EXPECT_EQ(Resolved("PC7"), Ip(192, 0, 2, 7));
  clock_.Advance(100);
  EXPECT_EQ(Resolved("pc7"), Ip(192, 0, 2, 7));
  EXPECT_EQ(Resolved("Pc7"), Ip(192, 0, 2, 7));
  EXPECT_EQ(names_.Calls("pc7"), 1);
  EXPECT_EQ(cache_.CountForTest(), 1u);
}

TEST_F(CacheComputerIpTest, AnEntryExactlyOneLifetimeOldIsFreshYetPurged) {
  EXPECT_EQ(Resolved("pc7"), Ip(192, 0, 2, 7));
  names_.Set("pc7", {Ip(192, 0, 2, 8)});
  clock_.Set(kStart + 3599);
  cache_.Purge();
  EXPECT_EQ(cache_.CountForTest(), 1u);
  clock_.Set(kStart + 3600);
  EXPECT_EQ(Resolved("pc7"), Ip(192, 0, 2, 7));  // the cached answer
  EXPECT_EQ(names_.Calls("pc7"), 1);
  cache_.Purge();
  EXPECT_EQ(cache_.CountForTest(), 0u);
}

TEST_F(CacheComputerIpTest, AnEntryFromTheFutureIsFreshYetPurged) {
  EXPECT_EQ(Resolved("pc7"), Ip(192, 0, 2, 7));
  clock_.Set(kStart - 500);  // the clock was set back
  EXPECT_EQ(Resolved("pc7"), Ip(192, 0, 2, 7));
  EXPECT_EQ(names_.Calls("pc7"), 1);
  cache_.Purge();
  EXPECT_EQ(cache_.CountForTest(), 0u);
}

TEST_F(CacheComputerIpTest, LifetimeZeroAsksEveryTimeAndStoresNothing) {
  cache_.SetLifetime(0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Resolved("pc7"), Ip(192, 0, 2, 7));
  EXPECT_EQ(names_.Calls("pc7"), 3);
  EXPECT_EQ(cache_.CountForTest(), 0u);
  cache_.Purge();
}

TEST_F(CacheComputerIpTest, AFailedReResolutionLeavesTheStaleEntryForPurge) {
  EXPECT_EQ(Resolved("pc7"), Ip(192, 0, 2, 7));
  names_.Set("pc7", {});
  clock_.Set(kStart + 3601);
  EXPECT_EQ(Resolved("pc7"), kUntouched);
  EXPECT_EQ(cache_.CountForTest(), 1u);
  cache_.Purge();
  EXPECT_EQ(cache_.CountForTest(), 0u);
}

TEST_F(CacheComputerIpTest, AStaleEntryIsRefreshedInPlace) {
  EXPECT_EQ(Resolved("PC7"), Ip(192, 0, 2, 7));
  names_.Set("pc7", {Ip(192, 0, 2, 9)});
  clock_.Set(kStart + 3601);
  EXPECT_EQ(Resolved("pc7"), Ip(192, 0, 2, 9));
  EXPECT_EQ(names_.Calls("pc7"), 2);
  cache_.Purge();  // refreshed now: not old any more
  EXPECT_EQ(cache_.CountForTest(), 1u);
}

TEST_F(CacheComputerIpTest, UnknownNamesLeaveNoTrace) {
  names_.Set("multi", {Ip(198, 51, 100, 1), Ip(198, 51, 100, 2)});
  EXPECT_EQ(Resolved("multi"), Ip(198, 51, 100, 1));
  EXPECT_EQ(Resolved("nobody"), kUntouched);
  EXPECT_EQ(Resolved(nullptr), kUntouched);
  EXPECT_EQ(cache_.CountForTest(), 1u);
  CCacheComputerIp noNames(nullptr, clock_);
  uint32_t address = kUntouched;
  EXPECT_FALSE(noNames.Resolve("pc7", &address));
  EXPECT_EQ(address, kUntouched);
}

TEST_F(CacheComputerIpTest, ClearForgetsEverything) {
  Resolved("pc7");
  cache_.Clear();
  EXPECT_EQ(cache_.CountForTest(), 0u);
  Resolved("pc7");
  EXPECT_EQ(names_.Calls("pc7"), 2);
}

// A slow resolution must not hold up lookups of other names.
TEST_F(CacheComputerIpTest, TheLockIsNotHeldWhileTheNameServiceWorks) {
  names_.Set("slow", {Ip(192, 0, 2, 50)});
  Resolved("pc7");
  bool otherLookupsWent = false;
  names_.SetHook([&](const std::string& name) {
    if (name != "slow") return;
    auto other = std::async(std::launch::async, [&] {
      uint32_t address = 0;
      return cache_.Resolve("pc7", &address) && cache_.CountForTest() == 1;
    });
    // Were the lock held, the other lookup would wait for ever.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    otherLookupsWent = other.get();
  });
  EXPECT_EQ(Resolved("slow"), Ip(192, 0, 2, 50));
  EXPECT_TRUE(otherLookupsWent);
}

// A client named by an IPv6 address: its computer's name by a reverse
// look-up, then that name's IPv4 address. Sessions from clients that are
// written differently but are the same address share one answer.
class Ipv6ClientTest : public CacheComputerIpTest {
 protected:
  void SetUp() override {
    CacheComputerIpTest::SetUp();
    names_.SetReverse("2001:db8::20", "ws20.corp.test");
    names_.Set("ws20.corp.test", {Ip(10, 1, 2, 20)});
    names_.SetReverse("fe80::21", "ws21.corp.test");
    names_.Set("ws21.corp.test", {Ip(10, 1, 2, 21)});
    names_.SetReverse("2001:db8::30", "v6only.corp.test");  // no IPv4 address
  }
};

TEST_F(Ipv6ClientTest, EveryFormGivesTheComputersIpv4AddressAndIsAskedOnce) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"2001:db8::20", Ip(10, 1, 2, 20)},      {"[2001:db8::20]", Ip(10, 1, 2, 20)},
      {"\\2001:0DB8::0020", Ip(10, 1, 2, 20)}, {"fe80::21%12", Ip(10, 1, 2, 21)},
      {"[fe80::21%7]", Ip(10, 1, 2, 21)},      {"::ffff:10.1.2.99", Ip(10, 1, 2, 99)},
      {"10.1.2.98", Ip(10, 1, 2, 98)},         {"\\PC7", Ip(192, 0, 2, 7)},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& [client, address] : cases) EXPECT_EQ(Resolved(client), address) << client;
  }
  EXPECT_EQ(names_.ReverseCalls("2001:db8::20"), 1);
  EXPECT_EQ(names_.Calls("ws20.corp.test"), 1);
  EXPECT_EQ(names_.ReverseCalls("fe80::21"), 1);
  EXPECT_EQ(names_.Calls("ws21.corp.test"), 1);
  EXPECT_EQ(names_.Calls("pc7"), 1);
  // IPv4 addresses, mapped or not, are nobody's to ask about.
  EXPECT_EQ(names_.TotalCalls(), 5);
  EXPECT_EQ(cache_.CountForTest(), 3u);
}

// An address without a name, or whose name has no IPv4 address, gives
// nothing; the answer is kept for kFailedLifetime only, then asked again,
// and so finds a computer registered since.
TEST_F(Ipv6ClientTest, AnAddressWithoutAnIpv4AnswerIsAskedAgainSoon) {
  struct Case {
    const char* client;
    const char* registered;  // the name registered after the first failure
  } cases[] = {{"2001:db8::99", "new.corp.test"}, {"2001:db8::30", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    clock_.Set(kStart);
    cache_.Clear();
    EXPECT_EQ(Resolved(c.client), kUntouched);
    const int asked = names_.ReverseCalls(c.client);
    if (c.registered != nullptr) {
      names_.SetReverse(c.client, c.registered);
    } else {
      names_.Set("v6only.corp.test", {Ip(10, 1, 2, 30)});
    }
    clock_.Set(kStart + CCacheComputerIp::kFailedLifetime);
    EXPECT_EQ(Resolved(c.client), kUntouched);  // still the kept answer
    EXPECT_EQ(names_.ReverseCalls(c.client), asked);
    if (c.registered != nullptr) names_.Set(c.registered, {Ip(10, 1, 2, 77)});
    clock_.Set(kStart + CCacheComputerIp::kFailedLifetime + 1);
    EXPECT_EQ(Resolved(c.client), c.registered ? Ip(10, 1, 2, 77) : Ip(10, 1, 2, 30));
    EXPECT_EQ(names_.ReverseCalls(c.client), asked + 1);
  }
}

// Purge takes each entry at its own lifetime: failed answers after
// kFailedLifetime, found ones after the cache's lifetime.
TEST_F(Ipv6ClientTest, PurgeTakesFailedAnswersSoonerThanFoundOnes) {
  EXPECT_EQ(Resolved("2001:db8::20"), Ip(10, 1, 2, 20));
  EXPECT_EQ(Resolved("2001:db8::99"), kUntouched);
  EXPECT_EQ(Resolved("nobody"), kUntouched);  // a name: nothing kept
  EXPECT_EQ(cache_.CountForTest(), 2u);
  clock_.Set(kStart + CCacheComputerIp::kFailedLifetime - 1);
  cache_.Purge();
  EXPECT_EQ(cache_.CountForTest(), 2u);
  clock_.Set(kStart + CCacheComputerIp::kFailedLifetime);
  cache_.Purge();
  EXPECT_EQ(cache_.CountForTest(), 1u);
  clock_.Set(kStart + 3600);
  cache_.Purge();
  EXPECT_EQ(cache_.CountForTest(), 0u);
}

TEST_F(Ipv6ClientTest, LifetimeZeroKeepsNoAnswerOfAnAddressEither) {
  cache_.SetLifetime(0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Resolved("2001:db8::20"), Ip(10, 1, 2, 20));
    EXPECT_EQ(Resolved("2001:db8::99"), kUntouched);
  }
  EXPECT_EQ(names_.ReverseCalls("2001:db8::20"), 2);
  EXPECT_EQ(names_.ReverseCalls("2001:db8::99"), 2);
  EXPECT_EQ(cache_.CountForTest(), 0u);
}

TEST(ClearOldEntriesCacheComputerIpThread, PurgesAfterEachPeriodSleptInPieces) {
  testing::FakeClock clock(kStart);
  testing::FakeNameService names;
  names.Set("pc7", {Ip(192, 0, 2, 7)});
  CCacheComputerIp cache(&names, clock);
  cache.SetLifetime(3600);
  uint32_t address;
  ASSERT_TRUE(cache.Resolve("pc7", &address));

  // 3600 s, then 10,000,000 s (more than a 32-bit millisecond count holds),
  // then the call that stops the thread.
  platform::ManualResetEvent stop;
  std::vector<int32_t> periods = {3600, 10000000};
  size_t calls = 0;
  std::vector<size_t> countsAfter;
  ComputerIpPurger purger{cache, clock,
                          [&] {
                            if (calls > 0) countsAfter.push_back(cache.CountForTest());
                            if (calls == periods.size()) stop.Set();
                            return calls < periods.size() ? periods[calls++] : 1;
                          },
                          &stop};
  ClearOldEntriesCacheComputerIpThread(purger);

  EXPECT_EQ(countsAfter, (std::vector<size_t>{0, 0}));  // purged one period in
  auto sleeps = clock.Sleeps();
  ASSERT_GE(sleeps.size(), 3u);
  EXPECT_EQ(sleeps.front(), 3600000u);
  uint64_t total = 0;
  for (size_t i = 1; i + 1 < sleeps.size(); ++i) {
    EXPECT_LE(sleeps[i], 86400000u);
    total += sleeps[i];
  }
  EXPECT_EQ(total, 10000000ull * 1000);
}

}  // namespace
}  // namespace lumisto
