// Session polling: one poll of a large controller, and many controllers
// polled at once. Each poll sees 1% of its sessions new (the network
// alternates between two states that share 99% of their sessions), so the
// figures include the copies of the names, the ignore list, building the new
// snapshot, the lookups in the previous one and the hand-over of the new
// sessions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/event_sink.h"
#include "config/agent_config.h"
#include "config/ignore_list.h"
#include "domains/domain_controller.h"
#include "domains/domain_services.h"
#include "domains/session_poll.h"
#include "netapi/simulated/simulated_network.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/fakes/real_system.h"

namespace lumisto {
namespace {

class NullSink : public EventSink {
 public:
  void LogEvent(EventType, const std::string&) override {}
};

// Two states of the network; each call of Current() on a controller's
// first page flips to the other, so every poll sees the other state.
class AlternatingNetwork : public netapi::ModelNetApi {
 public:
  AlternatingNetwork(int controllers, int sessionsEach) {
    for (int state = 0; state < 2; ++state) {
      netapi::SimulatedNetwork n;
      for (int c = 0; c < controllers; ++c) {
        netapi::SimulatedController dc;
        dc.name = "DC" + std::to_string(c);
        dc.domain = "CORP";
        for (int s = 0; s < sessionsEach; ++s) {
          // 1% of the sessions differ between the two states.
          bool changes = s % 100 == 0;
          std::string user =
              "user" + std::to_string(s) + (changes ? "-" + std::to_string(state) : "");
          dc.sessions.push_back({user, "WS" + std::to_string(s)});
        }
        // Controllers list sessions in no particular order of their names.
        std::mt19937 shuffle(static_cast<uint32_t>(c));
        std::shuffle(dc.sessions.begin(), dc.sessions.end(), shuffle);
        n.controllers.push_back(std::move(dc));
      }
      n.Index();
      states_[state] = std::make_shared<const netapi::SimulatedNetwork>(std::move(n));
    }
  }
  void Flip() { state_ ^= 1; }

 protected:
  std::shared_ptr<const netapi::SimulatedNetwork> Current() override { return states_[state_]; }

 private:
  std::shared_ptr<const netapi::SimulatedNetwork> states_[2];
  std::atomic<int> state_{0};
};

struct Bench {
  Bench(int controllers, int sessionsEach) : net(controllers, sessionsEach) {
    CAgentConfig::Values v;
    v.dcqInterval = 0;  // no polling threads: the benchmark polls itself
    config.SetForTest(v);
    ignore.Add("svc-backup", "BACKUP1");
    ignore.Add("svc-scan");
    for (int c = 0; c < controllers; ++c)
      dcs.push_back(
          std::make_shared<CDomainController>(services, "DC" + std::to_string(c), true, "CORP"));
    // The first poll fills the snapshots.
    for (auto& dc : dcs) ControllerSessionEnum(*dc);
    net.Flip();
    queued = 0;
  }
  CAgentConfig config;
  CIgnoreList ignore;
  platform::Clock& clock = *testing::RealSystem().clock;
  platform::ThreadStarter& threads = *testing::RealSystem().threads;
  NullSink events;
  AlternatingNetwork net;
  std::atomic<int64_t> queued{0};
  SessionSink enqueue = [this](const char*, const char*) { ++queued; };
  DomainServices services{config,  clock,  threads, net,     *testing::RealSystem().files,
                          nullptr, events, ignore,  enqueue, std::cerr};
  std::vector<std::shared_ptr<CDomainController>> dcs;
};

void BM_PollOneControllerOf50000Sessions(benchmark::State& state) {
  Bench bench(1, 50000);
  for (auto _ : state) {
    ControllerSessionEnum(*bench.dcs[0]);
    bench.net.Flip();
  }
  state.counters["queued/poll"] =
      benchmark::Counter(static_cast<double>(bench.queued) / state.iterations());
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_PollOneControllerOf50000Sessions)->Unit(benchmark::kMillisecond);

// 200 controllers, each polled by its own thread, all at once.
void BM_Poll200ControllersAtOnce(benchmark::State& state) {
  const int sessionsEach = static_cast<int>(state.range(0));
  Bench bench(200, sessionsEach);
  for (auto _ : state) {
    std::vector<std::thread> pollers;
    pollers.reserve(bench.dcs.size());
    for (auto& dc : bench.dcs) pollers.emplace_back([&dc] { ControllerSessionEnum(*dc); });
    for (auto& t : pollers) t.join();
    bench.net.Flip();
  }
  state.counters["queued/round"] =
      benchmark::Counter(static_cast<double>(bench.queued) / state.iterations());
  state.SetItemsProcessed(state.iterations() * 200 * sessionsEach);
}
BENCHMARK(BM_Poll200ControllersAtOnce)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace lumisto
