// Logon cache: Update of many distinct addresses, Load of a large cache file
// written as Save writes it (descending addresses) into a new cache as
// start-up does, the first Serialize of the cache so loaded (the first type 6
// request after a start), repeated Serializes of a large cache against a
// plain copy of the same number of bytes, and type 6 replies (LogonsSince):
// every logon again while the cache has not changed, and the few logons
// since a recent time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cache/cache_logon.h"
#include "platform/clock.h"
#include "tests/fakes/logon_file.h"
#include "tests/fakes/real_system.h"

namespace lumisto {
namespace {

class FixedClock : public platform::Clock {
 public:
  // After every time the files below hold.
  uint32_t Now() override { return 1800000000; }
  uint64_t MonotonicMs() override { return 86400000; }
  void SleepMs(uint64_t) override {}
};

std::string Account(uint32_t i) { return "CORP\\user" + std::to_string(i); }

// Distinct addresses in random order.
std::vector<uint32_t> Addresses(size_t count) {
  std::vector<uint32_t> addresses(count);
  std::iota(addresses.begin(), addresses.end(), 0x0A000000u);
  std::shuffle(addresses.begin(), addresses.end(), std::mt19937(1));
  return addresses;
}

void BM_UpdateDistinctAddresses(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  auto addresses = Addresses(count);
  std::vector<std::string> accounts;
  for (size_t i = 0; i < count; ++i) accounts.push_back(Account(static_cast<uint32_t>(i)));
  FixedClock clock;
  for (auto _ : state) {
    CCacheLogon cache(clock, *testing::RealSystem().files);
    for (size_t i = 0; i < count; ++i) cache.Update(accounts[i].c_str(), addresses[i]);
    state.PauseTiming();
    cache.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_UpdateDistinctAddresses)->Arg(200000)->Unit(benchmark::kMillisecond);

// A cache file of `count` records in the given order, written byte by byte
// (the reader depends on no order), and a cache loaded from it.
struct LargeCache {
  FixedClock clock;
  CCacheLogon cache{clock, *testing::RealSystem().files};
  std::string path;
  LargeCache(size_t count, bool descending) {
    auto addresses = Addresses(count);
    if (descending) {
      std::sort(addresses.begin(), addresses.end(),
                [](uint32_t a, uint32_t b) { return KeyFromAddress(a) > KeyFromAddress(b); });
    }
    std::string bytes;
    for (size_t i = 0; i < count; ++i)
      bytes += testing::LogonFileRecord(Account(static_cast<uint32_t>(i)), addresses[i],
                                        1700000000 + static_cast<uint32_t>(i));
    path = (std::filesystem::temp_directory_path() /
            ("lumisto-bench-mapping-" + std::to_string(::getpid()) +
             (descending ? "-descending" : "-random") + ".dat"))
               .string();
    std::ofstream(path, std::ios::binary) << bytes;
    if (!cache.Load(path)) std::abort();
  }
  ~LargeCache() { std::filesystem::remove(path); }
};

// As Save writes it: descending addresses, each with a later time than the
// one before, so the records, which lie in time order, are in (reverse) key
// order.
LargeCache& Million() {
  static LargeCache large(1000000, /*descending=*/true);
  return large;
}
// In random order: the records lie in random key order, as after Updates.
LargeCache& ShuffledMillion() {
  static LargeCache large(1000000, /*descending=*/false);
  return large;
}

// Start-up's load: a new cache, which has no room yet, loads the file. The
// cache is destroyed outside the timing.
void BM_LoadMillionRecordFileIntoANewCache(benchmark::State& state) {
  LargeCache& large = Million();
  FixedClock clock;
  for (auto _ : state) {
    auto cache = std::make_unique<CCacheLogon>(clock, *testing::RealSystem().files);
    if (!cache->Load(large.path)) state.SkipWithError("load failed");
    state.PauseTiming();
    cache.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(large.path)));
}
BENCHMARK(BM_LoadMillionRecordFileIntoANewCache)->Unit(benchmark::kMillisecond);

// The first type 6 request after a start: the first Serialize of a cache
// just loaded from the file (loaded and destroyed outside the timing).
void BM_FirstSerializeAfterLoad(benchmark::State& state) {
  LargeCache& large = Million();
  FixedClock clock;
  size_t length = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = std::make_unique<CCacheLogon>(clock, *testing::RealSystem().files);
    if (!cache->Load(large.path)) state.SkipWithError("load failed");
    state.ResumeTiming();
    OwnedBytes block;
    cache->Serialize(0, false, &block, &length);
    benchmark::DoNotOptimize(block.get());
    state.PauseTiming();
    block.reset();
    cache.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
}
BENCHMARK(BM_FirstSerializeAfterLoad)->Unit(benchmark::kMillisecond);

void BM_SerializeMillionRecords(benchmark::State& state) {
  CCacheLogon& cache = state.range(0) ? ShuffledMillion().cache : Million().cache;
  size_t length = 0;
  for (auto _ : state) {
    OwnedBytes block;
    cache.Serialize(0, false, &block, &length);
    benchmark::DoNotOptimize(block.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
}
BENCHMARK(BM_SerializeMillionRecords)
    ->ArgName("shuffled")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Type 6 since 0 while the cache does not change: the reply kept from the
// first one.
void BM_LogonsSinceZeroAgain(benchmark::State& state) {
  CCacheLogon& cache = Million().cache;
  SharedBytes reply;
  for (auto _ : state) {
    if (!cache.LogonsSince(0, &reply)) state.SkipWithError("no reply");
    benchmark::DoNotOptimize(reply.data.get());
  }
}
BENCHMARK(BM_LogonsSinceZeroAgain)->Unit(benchmark::kNanosecond);

// Type 6 since a recent time over a million logons: the last `range(0)`
// logons, in random key order.
void BM_LogonsSinceRecent(benchmark::State& state) {
  CCacheLogon& cache = ShuffledMillion().cache;
  const uint32_t since = 1700000000 + 1000000 - static_cast<uint32_t>(state.range(0));
  SharedBytes reply;
  for (auto _ : state) {
    if (!cache.LogonsSince(since, &reply)) state.SkipWithError("no reply");
    benchmark::DoNotOptimize(reply.data.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LogonsSinceRecent)->Arg(10)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The same number of bytes copied into a newly allocated block.
void BM_MemcpyOfTheSameBytes(benchmark::State& state) {
  OwnedBytes source;
  size_t length = 0;
  Million().cache.Serialize(0, false, &source, &length);
  for (auto _ : state) {
    OwnedBytes copy(static_cast<uint8_t*>(std::malloc(length)));
    std::memcpy(copy.get(), source.get(), length);
    benchmark::DoNotOptimize(copy.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
}
BENCHMARK(BM_MemcpyOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumisto
