// The logon cache against a plain one: the same rules written the most
// direct way (a map by address, every reply a filter and a walk over all of
// it), driven through random updates, clock steps, lifetimes, restarts from
// the file and requests since random times. Every reply, with and without
// times, every kept reply and every saved file must be the same bytes.
//
// The cache's own machinery (records in stamp order with their tails sorted
// apart, the walk by key, compaction of replaced records, the arena rebuilt,
// the kept reply) is what this checks; the rules themselves are checked one
// by one in cache_logon_clock_test.cc.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cache/cache_logon.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_file_system.h"

namespace lumisto {
namespace {

using Bytes = std::vector<uint8_t>;

class PlainCache {
 public:
  struct Logon {
    std::string account;
    uint32_t time;
    int64_t seen;  // monotonic seconds
  };

  void Update(const std::string& account, uint32_t address, uint32_t now, int64_t seen) {
    Follow(now, seen);
    const uint32_t stamp = std::max(now, newest_);
    logons_[KeyFromAddress(address)] = {account, stamp, seen};
    newest_ = stamp;
  }

  Bytes Serialize(uint32_t since, bool withTimes, bool forFile, uint32_t now, int64_t seen) {
    Follow(now, seen);
    uint32_t from = since;
    if (since > newest_ && since > now) {
      from = 0;
    } else if (since > correctedTo_ && since <= correctedFrom_ && corrected_ &&
               seen - correctedAt_ <= CCacheLogon::kClockSlack) {
      from = correctedTo_;
    }
    from = std::max<uint32_t>(from, 1);
    Bytes out(4);
    uint32_t greatest = 0;
    for (auto it = logons_.rbegin(); it != logons_.rend(); ++it) {
      const Logon& l = it->second;
      if (l.time < from || (lifetime_ != 0 && seen - l.seen > lifetime_)) continue;
      if (forFile && l.account.find('+') != std::string::npos) continue;
      out.insert(out.end(), l.account.begin(), l.account.end());
      out.push_back('+');
      const uint32_t address = AddressFromKey(it->first);
      const uint8_t* a = reinterpret_cast<const uint8_t*>(&address);
      out.insert(out.end(), a, a + 4);
      if (withTimes)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(l.time >> (8 * i)));
      greatest = std::max(greatest, l.time);
    }
    const uint32_t header = out.size() > 4 ? greatest : since;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(header >> (24 - 8 * i));
    return out;
  }

  // What the file then holds, read back at `now`: the logons saved, each
  // as old as the wall clock says.
  void Restart(uint32_t now, int64_t seen) {
    Serialize(0, true, true, now, seen);  // corrects the stamps as a save does
    std::map<uint32_t, Logon> loaded;
    newest_ = 0;
    for (auto& [key, l] : logons_) {
      if (l.account.find('+') != std::string::npos || l.time == 0 ||
          (lifetime_ != 0 && seen - l.seen > lifetime_))
        continue;
      const int64_t age = now > l.time ? now - l.time : 0;
      loaded[key] = {l.account, l.time, seen - age};
      newest_ = std::max(newest_, l.time);
    }
    logons_.swap(loaded);
    corrected_ = false;
  }

  void SetLifetime(uint32_t seconds) { lifetime_ = seconds; }
  size_t Count() const { return logons_.size(); }
  std::vector<uint32_t> Times() const {
    std::vector<uint32_t> times;
    for (const auto& [key, l] : logons_) times.push_back(l.time);
    return times;
  }
  uint32_t newest() const { return newest_; }

 private:
  void Follow(uint32_t now, int64_t seen) {
    if (int64_t{newest_} - now <= CCacheLogon::kClockSlack) return;
    if (corrected_ && seen - correctedAt_ <= CCacheLogon::kClockSlack) {
      correctedTo_ = std::min(correctedTo_, now);
      correctedFrom_ = std::max(correctedFrom_, newest_);
    } else {
      correctedTo_ = now;
      correctedFrom_ = newest_;
    }
    correctedAt_ = seen;
    corrected_ = true;
    for (auto& [key, l] : logons_) l.time = std::min(l.time, now);
    newest_ = now;
  }

  std::map<uint32_t, Logon> logons_;
  uint32_t newest_ = 0;
  int64_t lifetime_ = 0;
  bool corrected_ = false;
  uint32_t correctedTo_ = 0;
  uint32_t correctedFrom_ = 0;
  int64_t correctedAt_ = 0;
};

Bytes Serialized(CCacheLogon& cache, uint32_t since, bool withTimes) {
  OwnedBytes block;
  size_t length = 0;
  EXPECT_TRUE(cache.Serialize(since, withTimes, &block, &length));
  return Bytes(block.get(), block.get() + length);
}

struct Accounts {
  std::vector<std::string> pool;
  explicit Accounts(std::mt19937& random) {
    const char* domains[] = {"CORP\\", "LAB\\", "A\\", "", "CORP\\\\", "\\"};
    for (int i = 0; i < 300; ++i) {
      std::string user;
      const size_t length = random() % 40;
      for (size_t k = 0; k < length; ++k) user.push_back(static_cast<char>('a' + random() % 26));
      pool.push_back(domains[random() % 6] + user);
    }
    pool.push_back("D\\a+b");  // served, never saved
    pool.push_back("+");
    // Texts longer than a short length says, now and then.
    longTexts.push_back(std::string(70000, 'x'));
    longTexts.push_back("LONG\\" + std::string(65535, 'y'));
  }
  const std::string& Pick(std::mt19937& random) const {
    return random() % 500 == 0 ? longTexts[random() % 2] : pool[random() % pool.size()];
  }
  std::vector<std::string> longTexts;
};

void Drive(uint32_t seed, int steps) {
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  Accounts accounts(random);
  testing::FakeClock clock(1700000000);
  testing::FakeFileSystem files;
  CCacheLogon cache(clock, files);
  auto seen = [&clock] { return static_cast<int64_t>(clock.MonotonicMs() / 1000); };
  PlainCache plain;
  // Few addresses, replaced again and again (the records run out and are
  // compacted, the texts are rebuilt), and some from a wide range.
  auto address = [&random] {
    return random() % 20 ? static_cast<uint32_t>(random() % 1500) * 0x01000193u
                         : static_cast<uint32_t>(random());
  };
  int compared = 0;
  for (int step = 0; step < steps; ++step) {
    const uint32_t roll = random() % 1000;
    if (roll < 600) {
      const std::string& account = accounts.Pick(random);
      // A long text goes where the next updates soon replace it: in every
      // reply until then, it would make the test slow.
      const uint32_t a = account.size() > 1000 ? 0 : address();
      ASSERT_TRUE(cache.Update(account.c_str(), a));
      plain.Update(account, a, clock.Now(), seen());
    } else if (roll < 800) {
      clock.Advance(random() % 3);
    } else if (roll < 820) {
      clock.Set(clock.Now() - 1 - random() % CCacheLogon::kClockSlack);  // back, a little
    } else if (roll < 825) {
      clock.Set(clock.Now() - CCacheLogon::kClockSlack - 1 - random() % 100000);  // back, far
    } else if (roll < 828) {
      clock.Set(clock.Now() + random() % 1000000);  // ahead
    } else if (roll < 830) {
      // A year ahead for one logon, then back.
      clock.Set(clock.Now() + 31536000);
      const uint32_t a = address();
      ASSERT_TRUE(cache.Update("CORP\\ahead", a));
      plain.Update("CORP\\ahead", a, clock.Now(), seen());
      clock.Set(clock.Now() - 31536000);
    } else if (roll < 835) {
      clock.Advance(static_cast<uint32_t>(random() % 200));
      clock.Set(clock.Now() - static_cast<uint32_t>(random() % 200));  // time passes, wall less
    } else if (roll < 838) {
      const uint32_t lifetimes[] = {0, 30, 300};
      const uint32_t lifetime = lifetimes[random() % 3];
      cache.SetLifetime(lifetime);
      plain.SetLifetime(lifetime);
    } else if (roll < 840) {
      // Restarts now and then only: between them, the records run out and
      // are compacted more than once.
      if (random() % 100 != 0) continue;
      ASSERT_TRUE(cache.Save("/mapping.dat"));
      ASSERT_TRUE(cache.Load("/mapping.dat"));
      plain.Restart(clock.Now(), seen());
    } else if (roll < 900) {
      // A since the cache may meet: 0, a logon's time or a second either
      // side, the newest and after it, the clock, anything.
      std::vector<uint32_t> times = plain.Times();
      const uint32_t some = times.empty() ? 0 : times[random() % times.size()];
      const uint32_t candidates[] = {0,
                                     1,
                                     some,
                                     some - 1,
                                     some + 1,
                                     plain.newest(),
                                     plain.newest() + 1,
                                     clock.Now(),
                                     clock.Now() + 1,
                                     static_cast<uint32_t>(random()),
                                     0xFFFFFFFFu};
      const uint32_t since = candidates[random() % 11];
      SCOPED_TRACE(::testing::Message() << "step " << step << ", since " << since);
      const Bytes expected = plain.Serialize(since, false, false, clock.Now(), seen());
      ASSERT_EQ(Serialized(cache, since, false), expected);
      ASSERT_EQ(Serialized(cache, since, true),
                plain.Serialize(since, true, false, clock.Now(), seen()));
      // Twice: built, then (when it is the reply of every logon) kept.
      for (int again = 0; again < 2; ++again) {
        SharedBytes reply;
        ASSERT_TRUE(cache.LogonsSince(since, &reply));
        ASSERT_EQ(Bytes(reply.data.get(), reply.data.get() + reply.length), expected);
      }
      ASSERT_EQ(cache.CountForTest(), plain.Count());
      ++compared;
    } else {
      clock.Advance(0);
    }
  }
  ASSERT_TRUE(cache.Save("/mapping.dat"));
  const Bytes saved = plain.Serialize(0, true, true, clock.Now(), seen());
  EXPECT_EQ(files.Get("/mapping.dat"), Bytes(saved.begin() + 4, saved.end()));
  EXPECT_GT(compared, steps / 30);
}

TEST(CacheLogonReference, RepliesAndFilesAreThoseOfAPlainCache) {
  for (uint32_t seed : {1u, 2u}) Drive(seed, 60000);
}

}  // namespace
}  // namespace lumisto
