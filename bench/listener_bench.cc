// The agent's connection handling end to end, side by side with a trivial
// server that sends the same bytes over loopback: what a requesting server
// that opens a new connection for each request waits for.
//
//   BM_FreshConnection/ping        ping (type 4), connect to last byte
//   BM_FreshConnection/logons      type 6 since 0 over a cache of 200,000
//                                  logons (a reply of about 3.2 MB)
//
// Each iteration asks the agent and then the trivial server once, so that
// both meet the same machine load; the counters give the median and 99th
// percentile of both, in milliseconds, and their ratios (the agent's time
// over the trivial server's). The iteration time is the agent's.
//
//   BM_RefusalWarnings/N           what one refusal costs the listener's
//                                  warnings, N distinct addresses refused in
//                                  turn
//
//   BM_TenReconnectingClients      ten clients, each connecting, asking for a
//                                  ping and closing, in a loop for 30 s
//
// Its counters: connections made, those closed unanswered (there are never
// more than ten clients, so every one of those would be a connection the
// agent refused while it had a free worker), and the most connections open
// at once as the clients count them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/event_sink.h"
#include "platform/socket.h"
#include "server/refusal_warnings.h"
#include "tests/e2e/agent_process.h"
#include "tests/fakes/logon_file.h"
#include "tests/fakes/real_system.h"
#include "tools/frame.h"

namespace {

using lumisto::platform::SocketAddress;
using lumisto::platform::SocketHandle;
using lumisto::platform::Sockets;
using lumisto::platform::WaitFor;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kLogons = 200000;
constexpr uint32_t kLoopback = 0x7F000001;

Sockets& System() { return *lumisto::testing::RealSystem().sockets; }

bool SendAll(SocketHandle s, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (System().Wait(s, WaitFor::kWritable, 10) != 1) return false;
    int n = System().Send(s, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Receives exactly `n` bytes (into `into` when given); false when the peer
// closed or failed first, `*got` telling how many came.
bool ReceiveExactly(SocketHandle s, size_t n, Bytes* into, size_t* got) {
  static thread_local Bytes scratch(1 << 20);
  *got = 0;
  while (*got < n) {
    if (System().Wait(s, WaitFor::kReadable, 10) != 1) return false;
    size_t want = std::min(n - *got, scratch.size());
    int r = System().Receive(s, scratch.data(), static_cast<int>(want));
    if (r <= 0) return false;
    if (into != nullptr) into->insert(into->end(), scratch.data(), scratch.data() + r);
    *got += static_cast<size_t>(r);
  }
  return true;
}

uint32_t BodyLength(const uint8_t* header) {
  return (uint32_t{header[1]} << 24) | (uint32_t{header[2]} << 16) | (uint32_t{header[3]} << 8) |
         header[4];
}

// One request on a new connection: the whole reply frame, or empty when
// the server closed without one (`*unanswered`: without a byte).
Bytes Ask(uint16_t port, const Bytes& request, bool* unanswered = nullptr) {
  Bytes reply;
  if (unanswered != nullptr) *unanswered = false;
  SocketHandle s = System().CreateTcp();
  System().SetOption(s, lumisto::platform::SocketOption::kNoDelay, 1);
  size_t got = 0;
  if (System().Connect(s, SocketAddress::FromHost(kLoopback, port)) && SendAll(s, request)) {
    if (ReceiveExactly(s, 14, &reply, &got) &&
        ReceiveExactly(s, BodyLength(reply.data()), &reply, &got)) {
      System().Close(s);
      return reply;
    }
    if (unanswered != nullptr) *unanswered = reply.empty();
  }
  System().Close(s);
  return {};
}

// Answers every request with the bytes the agent sent for its type, one
// connection after the other.
class TrivialServer {
 public:
  TrivialServer(Bytes ping, Bytes logons) : ping_(std::move(ping)), logons_(std::move(logons)) {
    listener_ = System().CreateTcp();
    System().SetOption(listener_, lumisto::platform::SocketOption::kReuseAddress, 1);
    System().SetOption(listener_, lumisto::platform::SocketOption::kNoDelay, 1);
    SocketAddress a = SocketAddress::FromHost(kLoopback, 0);
    System().Bind(listener_, a);
    System().Listen(listener_, 16);
    System().LocalAddress(listener_, &a);
    port_ = a.HostPort();
    thread_ = std::thread([this] { Serve(); });
  }
  ~TrivialServer() {
    stop_ = true;
    SocketHandle wake = System().CreateTcp();  // a connection ends the accept
    System().Connect(wake, SocketAddress::FromHost(kLoopback, port_));
    thread_.join();
    System().Close(wake);
    System().Close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      SocketHandle c = System().Accept(listener_, nullptr);
      if (c == lumisto::platform::kInvalidSocket) continue;
      if (stop_) {
        System().Close(c);
        break;
      }
      Bytes header;
      size_t got = 0;
      while (ReceiveExactly(c, 14, &header, &got)) {
        if (!ReceiveExactly(c, BodyLength(header.data()), nullptr, &got)) break;
        if (!SendAll(c, header[13] == 6 ? logons_ : ping_)) break;
        header.clear();
      }
      System().Close(c);
    }
  }

  const Bytes ping_, logons_;
  SocketHandle listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The agent on a scratch installation whose cache holds kLogons logons.
class Agent {
 public:
  // The file is written in the order the agent saves it (descending keys,
  // the key being the address bytes read as a little-endian number), as a
  // restarted agent finds it.
  Agent() {
    std::string file;
    char account[16];
    for (int i = 0; i < kLogons; ++i) {
      std::snprintf(account, sizeof account, "PRE\\u%06d", i);
      // 10.x.y.255 down to 10.x.y.0 and on: keys in descending order.
      const uint32_t key = 0xFFFFFF0Au - (static_cast<uint32_t>(i) << 8);
      file += lumisto::testing::LogonFileRecord(
          account,
          {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
           static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 24)},
          0x62D05E00);
    }
    lumisto::testing::WriteFile(process_.PathOf("etc/mapping.dat"), file);
    lumisto::testing::WriteFile(process_.PathOf("etc/config.conf"),
                                "DOMInterval 0\nEXPInterval 0\nMAPInterval 3600\nDCQInterval 0\n"
                                "DOLIgnore TRUE\nIPCLifetime 0\nMAPLifetime 0\nDOMMode browser\n");
    lumisto::testing::WriteFile(process_.PathOf("etc/ignore.txt"), "");
    lumisto::testing::WriteFile(process_.PathOf("etc/dcenums.txt"), "");
    std::string error;
    if (!process_.Start(&error)) std::fprintf(stderr, "%s\n", error.c_str());
  }
  ~Agent() {
    process_.Stop();
    std::filesystem::remove_all(dir_);
  }
  uint16_t port() const { return process_.port(); }

 private:
  static std::string MakeDir() {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("lumisto-listener-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
  }
  const std::string dir_ = MakeDir();
  lumisto::testing::AgentProcess process_{dir_};
};

Bytes PingRequest() { return lumisto::peer::BuildFrame(4, nullptr, 0); }
Bytes LogonsRequest() {
  Bytes since = lumisto::peer::LogonsSinceBody(0);
  return lumisto::peer::BuildFrame(6, since.data(), since.size());
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

void BM_FreshConnection(benchmark::State& state, bool logons) {
  Agent agent;
  const Bytes request = logons ? LogonsRequest() : PingRequest();
  Bytes ping = Ask(agent.port(), PingRequest());
  Bytes reply = Ask(agent.port(), LogonsRequest());
  if (ping.size() != 14 || reply.size() < 14 + 4 + size_t{kLogons} * 16) {
    state.SkipWithError("the agent did not answer");
    return;
  }
  TrivialServer trivial(ping, reply);
  const size_t expected = logons ? reply.size() : ping.size();
  std::vector<double> agentMs, trivialMs;
  for (auto _ : state) {
    auto t0 = Clock::now();
    size_t a = Ask(agent.port(), request).size();
    auto t1 = Clock::now();
    size_t b = Ask(trivial.port(), request).size();
    auto t2 = Clock::now();
    if (a != expected || b != expected) {
      state.SkipWithError("a reply was not whole");
      return;
    }
    double agentSeconds = std::chrono::duration<double>(t1 - t0).count();
    agentMs.push_back(agentSeconds * 1000);
    trivialMs.push_back(std::chrono::duration<double>(t2 - t1).count() * 1000);
    state.SetIterationTime(agentSeconds);
  }
  double a50 = Percentile(agentMs, 0.5), a99 = Percentile(agentMs, 0.99);
  double t50 = Percentile(trivialMs, 0.5), t99 = Percentile(trivialMs, 0.99);
  state.counters["agent_p50_ms"] = a50;
  state.counters["agent_p99_ms"] = a99;
  state.counters["trivial_p50_ms"] = t50;
  state.counters["trivial_p99_ms"] = t99;
  state.counters["ratio_p50"] = t50 > 0 ? a50 / t50 : 0;
  state.counters["ratio_p99"] = t99 > 0 ? a99 / t99 : 0;
  state.SetLabel(logons ? "type 6, 200,000 logons" : "ping");
}
BENCHMARK_CAPTURE(BM_FreshConnection, ping, false)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreshConnection, logons, true)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_TenReconnectingClients(benchmark::State& state) {
  constexpr int kClients = 10;
  const auto kRun = std::chrono::seconds(30);
  Agent agent;
  std::atomic<long> connections{0}, unanswered{0}, failed{0};
  std::atomic<int> open{0}, mostOpen{0};
  for (auto _ : state) {
    auto end = Clock::now() + kRun;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&] {
        while (Clock::now() < end) {
          int now = ++open;
          int seen = mostOpen.load();
          while (now > seen && !mostOpen.compare_exchange_weak(seen, now)) {
          }
          bool closedAtOnce = false;
          Bytes reply = Ask(agent.port(), PingRequest(), &closedAtOnce);
          --open;
          ++connections;
          if (closedAtOnce) ++unanswered;
          if (reply.size() != 14 && !closedAtOnce) ++failed;
        }
      });
    }
    for (auto& c : clients) c.join();
  }
  state.counters["connections"] = static_cast<double>(connections);
  state.counters["closed_unanswered"] = static_cast<double>(unanswered);
  state.counters["other_failures"] = static_cast<double>(failed);
  state.counters["most_open"] = mostOpen.load();
}
BENCHMARK(BM_TenReconnectingClients)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// What a refused peer costs the listener's warnings: refusals of `range(0)`
// distinct addresses in turn, the clock moving a second every 1,000
// refusals (so most addresses come back within their minute), with the
// warnings going nowhere. The cost must not grow with the addresses.
void BM_RefusalWarnings(benchmark::State& state) {
  class NoEvents : public lumisto::EventSink {
   public:
    void LogEvent(lumisto::EventType, const std::string&) override {}
  } events;
  lumisto::RefusalWarnings warnings(events);
  const uint32_t addresses = static_cast<uint32_t>(state.range(0));
  uint32_t i = 0;
  uint32_t now = 1700000000;
  for (auto _ : state) {
    warnings.Refused(0x0000000Au | ((i % addresses) << 8), now);
    if (++i % 1000 == 0) ++now;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RefusalWarnings)->Arg(100)->Arg(10000)->Arg(1000000)->Unit(benchmark::kNanosecond);

}  // namespace
