// Resolver-like writers and request-like readers at once: every serialized
// block must be a well-formed snapshot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache_logon.h"
#include "cache/sorted_index.h"
#include "platform/clock.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

// Checks a serialized block: the header, then entries of a known account
// shape in strictly descending key order, with times of `since` or later
// whose greatest is the header. Returns the number of entries; -1 when malformed.
int CheckBlock(const uint8_t* data, size_t length, uint32_t since, bool withTimes) {
  if (length < 4) return -1;
  uint32_t newest =
      uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
  size_t at = 4;
  int count = 0;
  uint32_t previousKey = 0;
  uint32_t greatest = 0;
  while (at < length) {
    const void* plus = std::memchr(data + at, '+', length - at);
    if (plus == nullptr) return -1;
    std::string account(reinterpret_cast<const char*>(data + at),
                        static_cast<const uint8_t*>(plus) - (data + at));
    if (account.rfind("CORP\\writer", 0) != 0) return -1;
    at += account.size() + 1;
    if (length - at < (withTimes ? 8u : 4u)) return -1;
    uint32_t address;
    std::memcpy(&address, data + at, 4);
    uint32_t key = KeyFromAddress(address);
    if (count > 0 && key >= previousKey) return -1;
    previousKey = key;
    at += 4;
    if (withTimes) {
      uint32_t time = data[at] | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
                      uint32_t{data[at + 3]} << 24;
      if (time < since) return -1;
      if (time > greatest) greatest = time;
      at += 4;
    }
    ++count;
  }
  if (withTimes && count > 0 && newest != greatest) return -1;
  if (count == 0 && newest != since) return -1;
  return count;
}

TEST(CacheLogonConcurrency, TenWritersAndTenReaders) {
  platform::Clock& clock = *testing::RealSystem().clock;
  CCacheLogon cache(clock, *testing::RealSystem().files);
  std::atomic<bool> done{false};
  std::atomic<int> malformed{0};
  std::atomic<long> blocks{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 10; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 random(w);
      std::string account = "CORP\\writer" + std::to_string(w);
      while (!done) {
        // A few thousand addresses: both new records and replacements.
        ASSERT_TRUE(cache.Update(account.c_str(), random() % 5000));
      }
    });
  }
  for (int r = 0; r < 10; ++r) {
    threads.emplace_back([&, r] {
      uint32_t since = r % 2 == 0 ? 0 : clock.Now() - 1;
      while (!done) {
        if (r >= 6) {
          // Type 6 replies, kept and handed to several readers at once.
          SharedBytes reply;
          ASSERT_TRUE(cache.LogonsSince(since, &reply));
          if (CheckBlock(reply.data.get(), reply.length, since, false) < 0) ++malformed;
        } else {
          OwnedBytes block;
          size_t length = 0;
          bool withTimes = r % 3 == 0;
          ASSERT_TRUE(cache.Serialize(since, withTimes, &block, &length));
          if (CheckBlock(block.get(), length, since, withTimes) < 0) ++malformed;
        }
        ++blocks;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  done = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(malformed, 0);
  EXPECT_GT(blocks, 0);
  OwnedBytes block;
  size_t length = 0;
  ASSERT_TRUE(cache.Serialize(0, true, &block, &length));
  EXPECT_EQ(static_cast<size_t>(CheckBlock(block.get(), length, 0, true)), cache.CountForTest());
}

// The saver's period and the stop each save the cache to one file: saves
// that meet never fail and never leave a file cut short.
TEST(CacheLogonConcurrency, TwoSavesOfOneFileAtOnce) {
  platform::Clock& clock = *testing::RealSystem().clock;
  CCacheLogon cache(clock, *testing::RealSystem().files);
  for (uint32_t a = 0; a < 2000; ++a) ASSERT_TRUE(cache.Update("CORP\\writer", a));
  testing::TempDir dir("saves");
  const std::string path = dir.PathOf("mapping.dat");
  std::atomic<int> failed{0};
  std::vector<std::thread> savers;
  for (int s = 0; s < 2; ++s) {
    savers.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        if (!cache.Save(path)) ++failed;
    });
  }
  for (auto& t : savers) t.join();
  EXPECT_EQ(failed, 0);
  CCacheLogon loaded(clock, *testing::RealSystem().files);
  ASSERT_TRUE(loaded.Load(path));
  EXPECT_EQ(loaded.CountForTest(), 2000u);
}

}  // namespace
}  // namespace lumisto
