// Start-up with a large logon cache, end to end: the agent binary starts on
// a scratch installation whose etc/mapping.dat holds 1,000,000 logons (as
// Save writes them: descending addresses, 23.9 MB). Each iteration starts a
// fresh agent process and times
//   - from the start of the process until its port takes a connection
//     (the iteration's time, and the counter port_ms);
//   - then one type 6 request (since 0) on a new connection, from connect to
//     the reply's last byte (first_logons_ms); the reply must carry every
//     record (logons);
//   - then the stop, from SIGTERM until the process has ended (stop_ms),
//     which saves every record to mapping.dat first.
// That is what an administrator waits for after a restart: the cache file
// loaded into a new cache, and the first serialization of it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/e2e/agent_process.h"
#include "tests/fakes/real_system.h"
#include "tools/agent_connection.h"
#include "tools/frame.h"

namespace {

using lumisto::testing::AgentProcess;
using lumisto::testing::WriteFile;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRecords = 1000000;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A cache file as Save writes it: accounts CORP\userN, distinct addresses
// in descending order, recent times.
std::string MappingFile() {
  std::vector<uint32_t> hosts(kRecords);
  std::iota(hosts.begin(), hosts.end(), 0x0A000000u);  // 10.0.0.0 and up
  std::shuffle(hosts.begin(), hosts.end(), std::mt19937(1));
  // Save orders by the address bytes read as a little-endian number.
  auto key = [](uint32_t host) {
    return (host >> 24) | ((host >> 8) & 0xFF00) | ((host << 8) & 0xFF0000) | (host << 24);
  };
  std::vector<size_t> order(kRecords);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return key(hosts[a]) > key(hosts[b]); });
  std::string bytes;
  bytes.reserve(size_t{kRecords} * 24);
  for (size_t i : order) {
    bytes += "CORP\\user" + std::to_string(i) + "+";
    const uint32_t host = hosts[i];
    const char address[4] = {static_cast<char>(host >> 24), static_cast<char>(host >> 16),
                             static_cast<char>(host >> 8), static_cast<char>(host)};
    bytes.append(address, 4);
    const uint32_t time = 1700000000 + static_cast<uint32_t>(i % 100000);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>(time >> (8 * b)));
  }
  return bytes;
}

// The number of logons in a type 6 reply body (accounts hold no '+').
long CountLogons(const std::vector<uint8_t>& body) {
  long count = 0;
  const uint8_t* at = body.data() + 4;
  const uint8_t* end = body.data() + body.size();
  while (at < end) {
    const void* plus = std::memchr(at, '+', static_cast<size_t>(end - at));
    if (plus == nullptr) return -1;
    at = static_cast<const uint8_t*>(plus) + 5;
    ++count;
  }
  return count;
}

// Every logon since 0 on a new connection; the count, or -1.
long AllLogons(lumisto::platform::Sockets& sockets, uint16_t port) {
  lumisto::peer::AgentConnection connection(sockets, 60);
  uint32_t loopback = 0;
  lumisto::platform::ParseIPv4("127.0.0.1", &loopback);
  const uint8_t since[4] = {0, 0, 0, 0};
  lumisto::peer::FrameHeader header;
  std::vector<uint8_t> body;
  std::string error;
  if (!connection.Connect(loopback, port, 0, &error) ||
      !connection.Send(lumisto::peer::BuildFrame(6, since, 4), &error) ||
      !connection.Receive(&header, &body, &error) || header.type != 6 || body.size() < 4)
    return -1;
  return CountLogons(body);
}

void BM_StartWithMillionRecordCache(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("lumisto-startup-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  WriteFile((dir / "etc/config.conf").string(),
            "DOMInterval 0\nEXPInterval 0\nMAPInterval 3600\nDCQInterval 0\nDOLIgnore TRUE\n"
            "IPCLifetime 0\nMAPLifetime 0\nDOMMode browser\n");
  WriteFile((dir / "etc/ignore.txt").string(), "");
  WriteFile((dir / "etc/dcenums.txt").string(), "");
  WriteFile((dir / "etc/mapping.dat").string(), MappingFile());
  lumisto::platform::Sockets& sockets = *lumisto::testing::RealSystem().sockets;

  double portMs = 0, logonsMs = 0, stopMs = 0;
  long logons = 0;
  for (auto _ : state) {
    AgentProcess agent(dir.string());
    agent.SetPortPollMs(1);
    std::string error;
    const Clock::time_point started = Clock::now();
    if (!agent.Start(&error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const double port = MsSince(started);
    const Clock::time_point asked = Clock::now();
    logons = AllLogons(sockets, agent.port());
    logonsMs += MsSince(asked);
    portMs += port;
    state.SetIterationTime(port / 1000);
    const Clock::time_point stopped = Clock::now();
    const int status = agent.Stop();
    stopMs += MsSince(stopped);
    if (status != 0) {
      state.SkipWithError("the stop did not end the agent with status 0");
      break;
    }
    if (logons != kRecords) {
      state.SkipWithError("the first type 6 reply did not carry every record");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["port_ms"] = portMs / n;
  state.counters["first_logons_ms"] = logonsMs / n;
  state.counters["stop_ms"] = stopMs / n;
  state.counters["logons"] = static_cast<double>(logons);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StartWithMillionRecordCache)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
