// Start-up with a large logon cache, end to end: the agent binary starts on
// a scratch installation whose etc/mapping.dat holds N logons (as Save
// writes them: descending addresses; 1,000,000 logons take 23.9 MB). Each
// iteration starts a fresh agent process and measures
//   - from the start of the process until its port takes a connection
//     (the iteration's time, and the counter port_ms);
//   - the agent's resident memory then (rss_mb), and the most it had used
//     on the way (peak_mb), from /proc/<pid>/status;
//   - then one type 6 request (since 0) on a new connection, from connect to
//     the reply's last byte (first_logons_ms); the reply must carry every
//     record (logons);
//   - the resident memory after that reply (rss_after_reply_mb): the agent
//     keeps the reply of every logon while its cache does not change;
//   - then the stop, from SIGTERM until the process has ended (stop_ms),
//     which saves every record to mapping.dat first.
// file_mb is the size of mapping.dat, rss_per_file rss_mb over it. N = 0
// gives what the agent takes without logons.
// That is what an administrator waits for after a restart (the cache file
// loaded into a new cache, and the first serialization of it), and what the
// cache costs in memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/e2e/agent_process.h"
#include "tests/fakes/logon_file.h"
#include "tests/fakes/real_system.h"
#include "tools/agent_connection.h"
#include "tools/frame.h"

namespace {

using lumisto::testing::AgentProcess;
using lumisto::testing::LogonFileKey;
using lumisto::testing::LogonFileRecord;
using lumisto::testing::OctetsOf;
using lumisto::testing::WriteFile;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A cache file as Save writes it: `records` accounts CORP\\userN, distinct
// addresses in descending order, recent times.
std::string MappingFile(uint32_t records) {
  std::vector<uint32_t> hosts(records);
  std::iota(hosts.begin(), hosts.end(), 0x0A000000u);  // 10.0.0.0 and up
  std::shuffle(hosts.begin(), hosts.end(), std::mt19937(1));
  auto key = [](uint32_t host) { return LogonFileKey(OctetsOf(host)); };
  std::vector<size_t> order(records);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return key(hosts[a]) > key(hosts[b]); });
  std::string bytes;
  bytes.reserve(size_t{records} * 24);
  for (size_t i : order)
    bytes += LogonFileRecord("CORP\\user" + std::to_string(i), OctetsOf(hosts[i]),
                             1700000000 + static_cast<uint32_t>(i % 100000));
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

// VmRSS or VmHWM of a process, in MB; 0 when it cannot be read.
double MemoryMb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field) + 1)) / 1024;
  }
  return 0;
}

void BM_StartWithCache(benchmark::State& state) {
  const uint32_t records = static_cast<uint32_t>(state.range(0));
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("lumisto-startup-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  WriteFile((dir / "etc/config.conf").string(),
            "DOMInterval 0\nEXPInterval 0\nMAPInterval 3600\nDCQInterval 0\nDOLIgnore TRUE\n"
            "IPCLifetime 0\nMAPLifetime 0\nDOMMode browser\n");
  WriteFile((dir / "etc/ignore.txt").string(), "");
  WriteFile((dir / "etc/dcenums.txt").string(), "");
  const std::string file = MappingFile(records);
  WriteFile((dir / "etc/mapping.dat").string(), file);
  lumisto::platform::Sockets& sockets = *lumisto::testing::RealSystem().sockets;

  double portMs = 0, logonsMs = 0, stopMs = 0, rss = 0, peak = 0, rssAfter = 0;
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
    // The port opens after the load: the cache is whole by now.
    rss += MemoryMb(agent.pid(), "VmRSS:");
    const Clock::time_point asked = Clock::now();
    logons = AllLogons(sockets, agent.port());
    logonsMs += MsSince(asked);
    rssAfter += MemoryMb(agent.pid(), "VmRSS:");
    peak += MemoryMb(agent.pid(), "VmHWM:");
    portMs += port;
    state.SetIterationTime(port / 1000);
    const Clock::time_point stopped = Clock::now();
    const int status = agent.Stop();
    stopMs += MsSince(stopped);
    if (status != 0) {
      state.SkipWithError("the stop did not end the agent with status 0");
      break;
    }
    if (logons != records) {
      state.SkipWithError("the first type 6 reply did not carry every record");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  const double fileMb = static_cast<double>(file.size()) / (1024 * 1024);
  state.counters["port_ms"] = portMs / n;
  state.counters["first_logons_ms"] = logonsMs / n;
  state.counters["stop_ms"] = stopMs / n;
  state.counters["logons"] = static_cast<double>(logons);
  state.counters["file_mb"] = fileMb;
  state.counters["rss_mb"] = rss / n;
  state.counters["peak_mb"] = peak / n;
  state.counters["rss_after_reply_mb"] = rssAfter / n;
  state.counters["rss_per_file"] = fileMb > 0 ? rss / n / fileMb : 0;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StartWithCache)
    ->Arg(1000000)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
