// The logon cache and the clocks: whatever the wall clock does, a requesting
// server that asks since the newest time of its last reply is told of every
// logon; the reply of every logon is kept while nothing changes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cache/cache_logon.h"
#include "tests/cache/address.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_file_system.h"

namespace lumisto {
namespace {

using testing::Ip;

constexpr uint32_t kDay = 86400;
constexpr uint32_t kYear = 365 * kDay;

// A reply read as a requesting server reads it: the newest time, and the
// account at each address (accounts here hold no '+').
struct Reply {
  uint32_t newest = 0;
  std::map<uint32_t, std::string> accountAt;  // address (network order) -> account
};

Reply Parse(const SharedBytes& bytes) {
  Reply reply;
  const uint8_t* p = bytes.data.get();
  EXPECT_GE(bytes.length, 4u);
  reply.newest = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  size_t at = 4;
  while (at < bytes.length) {
    const void* plus = std::memchr(p + at, '+', bytes.length - at);
    EXPECT_NE(plus, nullptr);
    if (plus == nullptr) break;
    const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(plus) - p);
    uint32_t address;
    std::memcpy(&address, p + end + 1, 4);
    reply.accountAt[address] = std::string(reinterpret_cast<const char*>(p + at), end - at);
    at = end + 5;
  }
  return reply;
}

// One agent's cache, its clock and its file, and one requesting server that
// asks since the newest time of its last reply.
class Scenario {
 public:
  Scenario() : cache_(std::make_unique<CCacheLogon>(clock_, files_)) {}

  void Logon(const std::string& account, uint8_t host) {
    ASSERT_TRUE(cache_->Update(account.c_str(), Ip(10, 0, 0, host)));
  }
  // What the requesting server is told: host -> account.
  std::map<uint8_t, std::string> Ask() {
    SharedBytes bytes;
    EXPECT_TRUE(cache_->LogonsSince(since_, &bytes));
    Reply reply = Parse(bytes);
    since_ = reply.newest;
    std::map<uint8_t, std::string> told;
    for (const auto& [address, account] : reply.accountAt)
      told[reinterpret_cast<const uint8_t*>(&address)[3]] = account;
    return told;
  }
  // The wall clock set forward or back.
  void Step(int64_t seconds) { clock_.Set(static_cast<uint32_t>(clock_.Now() + seconds)); }
  // Time passes.
  void Pass(uint32_t seconds) { clock_.Advance(seconds); }
  void Save() { ASSERT_TRUE(cache_->Save(kFile)); }
  // The agent starts again on its file.
  void Restart() {
    cache_ = std::make_unique<CCacheLogon>(clock_, files_);
    ASSERT_TRUE(cache_->Load(kFile));
  }
  // The greatest time in the file.
  uint32_t NewestSaved() {
    CCacheLogon reader(clock_, files_);
    EXPECT_TRUE(reader.Load(kFile));
    OwnedBytes block;
    size_t length = 0;
    EXPECT_TRUE(reader.Serialize(0, true, &block, &length));
    return uint32_t{block[0]} << 24 | uint32_t{block[1]} << 16 | uint32_t{block[2]} << 8 | block[3];
  }
  uint32_t since() const { return since_; }
  uint32_t Now() { return clock_.Now(); }

 private:
  static constexpr const char* kFile = "/lumisto/etc/mapping.dat";
  testing::FakeClock clock_{1700000000};
  testing::FakeFileSystem files_;
  std::unique_ptr<CCacheLogon> cache_;
  uint32_t since_ = 0;
};

// The ways the wall clock has hidden logons. Each logon made after a reply
// must be in the next one.
TEST(CacheLogonClock, NoLogonIsHiddenByTheWallClock) {
  struct Case {
    const char* name;
    std::function<void(Scenario&)> run;
  };
  const Case cases[] = {
      {"logons in the second of the last reply's newest time",
       [](Scenario& s) {
         s.Logon("CORP\\alice", 1);
         EXPECT_EQ(s.Ask()[1], "CORP\\alice");
         s.Logon("CORP\\bob", 2);  // the same second
         EXPECT_EQ(s.Ask()[2], "CORP\\bob");
       }},
      {"the clock set back a minute",
       [](Scenario& s) {
         s.Logon("CORP\\alice", 1);
         s.Ask();
         s.Step(-60);
         s.Logon("CORP\\bob", 2);
         EXPECT_EQ(s.Ask()[2], "CORP\\bob");
         s.Pass(1);
         s.Logon("CORP\\carol", 3);
         EXPECT_EQ(s.Ask()[3], "CORP\\carol");
       }},
      {"the clock set back a day",
       [](Scenario& s) {
         s.Logon("CORP\\alice", 1);
         s.Ask();
         s.Step(-int64_t{kDay});
         s.Pass(1);
         s.Logon("CORP\\bob", 2);
         EXPECT_EQ(s.Ask()[2], "CORP\\bob");
         s.Pass(10);
         s.Logon("CORP\\carol", 3);
         EXPECT_EQ(s.Ask()[3], "CORP\\carol");
         // The stamps follow the clock again: once the time after the
         // correction has run, the next logon alone is served.
         s.Pass(CCacheLogon::kClockSlack);
         s.Ask();
         s.Pass(1);
         s.Logon("CORP\\dave", 4);
         // The second of the last reply's newest time again (carol's), and
         // dave; alice and bob are past.
         EXPECT_EQ(s.Ask(),
                   (std::map<uint8_t, std::string>{{3, "CORP\\carol"}, {4, "CORP\\dave"}}));
         EXPECT_EQ(s.since(), s.Now());
       }},
      {"the clock a year ahead for a moment, then right again",
       [](Scenario& s) {
         s.Step(kYear);
         s.Logon("CORP\\alice", 1);
         EXPECT_EQ(s.Ask()[1], "CORP\\alice");
         s.Step(-int64_t{kYear});
         s.Pass(1);
         s.Logon("CORP\\bob", 2);
         EXPECT_EQ(s.Ask()[2], "CORP\\bob");
         EXPECT_LE(s.since(), s.Now());  // no time a year ahead any more
         s.Pass(CCacheLogon::kClockSlack + 1);
         s.Logon("CORP\\carol", 3);
         EXPECT_EQ(s.Ask()[3], "CORP\\carol");
       }},
      {"the clock a year ahead for a moment, and the server back an hour later",
       [](Scenario& s) {
         s.Step(kYear);
         s.Logon("CORP\\alice", 1);
         s.Ask();
         s.Step(-int64_t{kYear});
         s.Pass(1);
         s.Logon("CORP\\bob", 2);
         s.Pass(3600);
         EXPECT_EQ(s.Ask()[2], "CORP\\bob");
       }},
      {"a year-ahead time saved in the file, then a restart",
       [](Scenario& s) {
         s.Step(kYear);
         s.Logon("CORP\\alice", 1);
         s.Ask();
         s.Save();
         s.Step(-int64_t{kYear});
         s.Restart();
         s.Pass(CCacheLogon::kClockSlack + 1);
         s.Logon("CORP\\bob", 2);
         EXPECT_EQ(s.Ask()[2], "CORP\\bob");
         s.Pass(1);
         s.Logon("CORP\\carol", 3);
         EXPECT_EQ(s.Ask()[3], "CORP\\carol");
         // Saved again, the file holds no time ahead of the clock.
         s.Save();
         EXPECT_LE(s.NewestSaved(), s.Now());
       }},
      {"a restart with the clock set back a minute",
       [](Scenario& s) {
         s.Logon("CORP\\alice", 1);
         s.Ask();
         s.Save();
         s.Step(-60);
         s.Restart();
         s.Logon("CORP\\bob", 2);
         s.Pass(CCacheLogon::kClockSlack + 1);  // the clock passes the last reply's time
         EXPECT_EQ(s.Ask()[2], "CORP\\bob");
       }},
      {"a moment a year ahead, corrected to a few seconds behind",
       [](Scenario& s) {
         s.Pass(CCacheLogon::kClockSlack + 1);
         s.Logon("CORP\\alice", 1);
         s.Ask();
         s.Pass(10);
         s.Step(kYear);
         s.Logon("CORP\\bob", 2);
         s.Step(-int64_t{kYear} - 15);
         s.Pass(1);
         s.Logon("CORP\\carol", 3);
         s.Pass(20);  // the clock passes the last reply's time
         const auto told = s.Ask();
         EXPECT_EQ(told.count(2), 1u);
         EXPECT_EQ(told.count(3), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    c.run(s);
  }
}

// The guarantee at large: a requesting server that asks at least once every
// kClockSlack seconds is told of every logon, through random steps of the
// wall clock (a second to a year, forward and back), restarts and the
// passing of time. Each address recorded since a server's last reply must
// be in its next one, with the account last recorded there.
TEST(CacheLogonClock, AServerThatAsksEveryFewMinutesMissesNoLogon) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    testing::FakeClock clock(1700000000);
    testing::FakeFileSystem files;
    auto cache = std::make_unique<CCacheLogon>(clock, files);
    struct Server {
      uint32_t since = 0;
      uint64_t askedMs = 0;
      uint32_t gap = 0;  // seconds until it asks again
      std::map<uint32_t, std::string> pending;
    };
    std::vector<Server> servers(3);
    for (Server& server : servers) server.gap = 1 + random() % CCacheLogon::kClockSlack;
    const uint32_t steps[] = {1, 5, 60, 299, 300, 301, 3600, kDay, kYear};
    // A restart forgets the time after a correction, and the times given
    // since the last save: restarts come more than kClockSlack after the
    // last step of the clock (see the header).
    constexpr uint64_t kSlackMs = uint64_t{CCacheLogon::kClockSlack} * 1000;
    uint64_t steppedMs = 0, restartedMs = 0;
    int asked = 0;
    for (int event = 0; event < 20000; ++event) {
      const uint32_t roll = random() % 100;
      if (roll < 50) {
        const uint32_t address =
            Ip(10, 0, static_cast<uint8_t>(random() % 2), static_cast<uint8_t>(random() % 250));
        const std::string account = "CORP\\u" + std::to_string(random() % 100);
        ASSERT_TRUE(cache->Update(account.c_str(), address));
        for (Server& server : servers) server.pending[address] = account;
      } else if (roll < 85) {
        clock.Advance(random() % 4);
      } else if (roll < 95) {
        if (clock.MonotonicMs() - restartedMs <= kSlackMs) continue;
        const int64_t step = steps[random() % 9];
        clock.Set(static_cast<uint32_t>(clock.Now() + (random() % 2 ? step : -step)));
        steppedMs = clock.MonotonicMs();
      } else if (roll < 96) {
        if (clock.MonotonicMs() - steppedMs <= kSlackMs) continue;
        // A restart: saved at once, so that nothing is lost with it.
        ASSERT_TRUE(cache->Save("/mapping.dat"));
        cache = std::make_unique<CCacheLogon>(clock, files);
        ASSERT_TRUE(cache->Load("/mapping.dat"));
        restartedMs = clock.MonotonicMs();
      }
      for (Server& server : servers) {
        if (clock.MonotonicMs() - server.askedMs < uint64_t{server.gap} * 1000) continue;
        SharedBytes bytes;
        ASSERT_TRUE(cache->LogonsSince(server.since, &bytes));
        const Reply reply = Parse(bytes);
        for (const auto& [address, account] : server.pending) {
          auto told = reply.accountAt.find(address);
          ASSERT_NE(told, reply.accountAt.end()) << "event " << event << ", since " << server.since;
          ASSERT_EQ(told->second, account) << "event " << event;
        }
        server.pending.clear();
        server.since = reply.newest;
        server.askedMs = clock.MonotonicMs();
        server.gap = 1 + random() % CCacheLogon::kClockSlack;
        ++asked;
      }
    }
    EXPECT_GT(asked, 100);
  }
}

// The reply of every logon is built once and handed again while the cache
// does not change; a change, or a logon expiring, builds it anew. Replies
// since a recent time are not kept.
TEST(CacheLogonClock, TheReplyOfEveryLogonIsKeptWhileNothingChanges) {
  testing::FakeClock clock(1700000000);
  testing::FakeFileSystem files;
  CCacheLogon cache(clock, files);
  clock.Advance(CCacheLogon::kClockSlack + 1);
  ASSERT_TRUE(cache.Update("CORP\\alice", Ip(10, 0, 0, 1)));
  clock.Advance(10);
  ASSERT_TRUE(cache.Update("CORP\\bob", Ip(10, 0, 0, 2)));
  const uint32_t aliceTime = clock.Now() - 10;

  SharedBytes first, again, older, recent;
  ASSERT_TRUE(cache.LogonsSince(0, &first));
  ASSERT_TRUE(cache.LogonsSince(0, &again));
  // A since older than every logon is the same reply.
  ASSERT_TRUE(cache.LogonsSince(aliceTime - 100, &older));
  EXPECT_EQ(again.data, first.data);
  EXPECT_EQ(older.data, first.data);
  EXPECT_EQ(cache.RepliesBuiltForTest(), 1u);
  ASSERT_TRUE(cache.LogonsSince(clock.Now(), &recent));
  ASSERT_TRUE(cache.LogonsSince(clock.Now(), &recent));
  EXPECT_EQ(cache.RepliesBuiltForTest(), 3u);
  ASSERT_TRUE(cache.LogonsSince(0, &again));
  EXPECT_EQ(again.data, first.data);

  // A change: built anew; the block handed before stays whole for its
  // holder.
  const std::vector<uint8_t> before(first.data.get(), first.data.get() + first.length);
  ASSERT_TRUE(cache.Update("CORP\\carol", Ip(10, 0, 0, 3)));
  ASSERT_TRUE(cache.LogonsSince(0, &again));
  EXPECT_NE(again.data, first.data);
  EXPECT_EQ(Parse(again).accountAt.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(first.data.get(), first.data.get() + first.length), before);
  EXPECT_EQ(cache.RepliesBuiltForTest(), 4u);

  // alice expires: the reply of every logon is another one.
  cache.SetLifetime(1800);
  ASSERT_TRUE(cache.LogonsSince(0, &first));
  EXPECT_EQ(Parse(first).accountAt.size(), 3u);
  clock.Advance(1800 - 9);
  ASSERT_TRUE(cache.LogonsSince(0, &again));
  EXPECT_EQ(Parse(again).accountAt.size(), 2u);
  EXPECT_NE(again.data, first.data);
}

}  // namespace
}  // namespace lumisto
