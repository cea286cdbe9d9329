// Session records per second through the resolver queue, ten resolver
// threads (names already in the computer address cache) and the logon
// cache: the agent's own code, on the real clock and real threads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/event_sink.h"
#include "cache/resolver_queue.h"
#include "platform/clock.h"
#include "platform/name_service.h"
#include "platform/thread.h"
#include "tests/fakes/real_system.h"

namespace lumisto {
namespace {

constexpr int kComputers = 500;

std::string Computer(int i) { return "ws" + std::to_string(i); }

// Every "wsN" resolves to 127.1.x.y; the answers are cached after the
// first round, so the name service is out of the measurement.
class TableNameService : public platform::NameService {
 public:
  bool ResolveIpv4(const char* name, uint32_t* address) override {
    if (std::strncmp(name, "ws", 2) != 0) return false;
    int i = std::atoi(name + 2);
    uint8_t bytes[4] = {127, 1, static_cast<uint8_t>(i / 250), static_cast<uint8_t>(i % 250 + 1)};
    std::memcpy(address, bytes, 4);
    return true;
  }
  bool ReverseLookupIpv6(const platform::Ipv6Address&, std::string*) override { return false; }
  int GetHostName(char*, int) override { return -1; }
};

class JoiningStarter : public platform::ThreadStarter {
 public:
  bool Start(std::function<void()> body) override {
    threads_.emplace_back(std::move(body));
    return true;
  }
  void JoinAll() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

class NoEvents : public EventSink {
 public:
  void LogEvent(EventType, const std::string&) override {}
};

void BM_QueueResolveUpdate(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  platform::Clock& clock = *testing::RealSystem().clock;
  TableNameService names;
  CCacheComputerIp computers(&names, clock);
  computers.SetLifetime(86400);
  uint32_t address;
  for (int i = 0; i < kComputers; ++i) computers.Resolve(Computer(i).c_str(), &address);
  CCacheLogon logons(clock, *testing::RealSystem().files);
  NoEvents events;
  std::vector<std::string> accounts, computersOf;
  for (int r = 0; r < records; ++r) {
    accounts.push_back("CORP\\user" + std::to_string(r));
    computersOf.push_back(Computer(r % kComputers));
  }
  for (auto _ : state) {
    CResolverQueue queue;
    JoiningStarter threads;
    StartResolverPool({queue, computers, logons}, threads, events);
    for (int r = 0; r < records; ++r) queue.Enqueue(accounts[r].c_str(), computersOf[r].c_str());
    queue.Close();
    threads.JoinAll();  // the queue is drained
  }
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_QueueResolveUpdate)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lumisto
