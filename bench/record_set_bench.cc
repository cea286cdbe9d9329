// The sorted record set at the size of a large controller's session list,
// and the ignore list lookups that every polled session makes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cache/record_set.h"
#include "config/ignore_list.h"

namespace {

using Pair = std::pair<std::string, std::string>;

// (user, computer) pairs with realistic names, in random order.
std::vector<Pair> Sessions(int n, uint32_t seed) {
  std::vector<Pair> pairs;
  pairs.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    pairs.emplace_back("user" + std::to_string(i), "WS-" + std::to_string(i * 7 % 99991));
  }
  std::shuffle(pairs.begin(), pairs.end(), std::mt19937(seed));
  return pairs;
}

void BM_RecordSetInsertRandomOrder(benchmark::State& state) {
  const auto pairs = Sessions(static_cast<int>(state.range(0)), 1);
  for (auto _ : state) {
    lumisto::CRecordSet set;
    for (const auto& [user, computer] : pairs) set.Insert({user.c_str(), computer.c_str()});
    benchmark::DoNotOptimize(set.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordSetInsertRandomOrder)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_RecordSetFind(benchmark::State& state) {
  const auto pairs = Sessions(static_cast<int>(state.range(0)), 1);
  lumisto::CRecordSet set;
  for (const auto& [user, computer] : pairs) set.Insert({user.c_str(), computer.c_str()});
  const auto queries = Sessions(static_cast<int>(state.range(0)), 2);
  size_t i = 0;
  for (auto _ : state) {
    const auto& [user, computer] = queries[i++ % queries.size()];
    benchmark::DoNotOptimize(set.Find({user.c_str(), computer.c_str()}));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordSetFind)->Arg(100000);

void BM_RecordSetFindMissing(benchmark::State& state) {
  const auto pairs = Sessions(static_cast<int>(state.range(0)), 1);
  lumisto::CRecordSet set;
  for (const auto& [user, computer] : pairs) set.Insert({user.c_str(), computer.c_str()});
  size_t i = 0;
  for (auto _ : state) {
    const auto& [user, computer] = pairs[i++ % pairs.size()];
    benchmark::DoNotOptimize(set.Find({user.c_str(), "elsewhere"}));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordSetFindMissing)->Arg(100000);

// Lookups as session polling makes them: mostly sessions that are not
// ignored, some that are.
void BM_IgnoreListContains(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto pairs = Sessions(n, 3);
  lumisto::CIgnoreList list;
  for (const auto& [user, computer] : pairs) list.Add(user.c_str(), computer.c_str());
  list.Add("svc-backup");
  auto queries = Sessions(n * 2, 4);  // half of them on the list
  size_t i = 0;
  for (auto _ : state) {
    const auto& [user, computer] = queries[i++ % queries.size()];
    benchmark::DoNotOptimize(list.Contains(user.c_str(), computer.c_str()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IgnoreListContains)->Arg(10000);

}  // namespace
