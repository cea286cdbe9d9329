// The users request (type 1) end to end: the agent binary, started on a
// scratch installation whose simulated network has 5 domains of 20,000
// users each, read 1000 at a time, answers one request per iteration over
// loopback. The figure covers the connection, the directory queries of all
// five controllers (100 display-information calls), the reply's assembly
// and its transfer (about 1 MB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tests/e2e/agent_process.h"
#include "tests/fakes/real_system.h"
#include "tools/agent_connection.h"
#include "tools/frame.h"

namespace {

using lumisto::testing::AgentProcess;
using lumisto::testing::WriteFile;

constexpr int kDomains = 5;
constexpr int kUsersPerDomain = 20000;
constexpr int kPageSize = 1000;

// One users request on a new connection; the reply's body length, or -1.
long UsersRequest(lumisto::platform::Sockets& sockets, uint16_t port) {
  lumisto::peer::AgentConnection connection(sockets, 10);
  uint32_t loopback = 0;
  lumisto::platform::ParseIPv4("127.0.0.1", &loopback);
  lumisto::peer::FrameHeader header;
  std::vector<uint8_t> body;
  std::string error;
  if (!connection.Connect(loopback, port, 0, &error) ||
      !connection.Send(lumisto::peer::BuildFrame(1, nullptr, 0), &error) ||
      !connection.Receive(&header, &body, &error) || header.type != 1)
    return -1;
  return static_cast<long>(body.size());
}

// The agent on a scratch installation of its own, serving the five domains.
class Agent {
 public:
  Agent() {
    std::string domains, controllers;
    for (int d = 0; d < kDomains; ++d) {
      std::string domain = "DOMAIN" + std::to_string(d);
      domains += "domain " + domain + " { dc DC" + std::to_string(d) + " { monitor FALSE } }\n";
      std::string users;
      for (int u = 0; u < kUsersPerDomain; ++u)
        users += std::string(u ? "," : "") + "\"user" + std::to_string(u) + "\"";
      controllers += std::string(d ? "," : "") + "{\"name\": \"DC" + std::to_string(d) +
                     "\", \"domain\": \"" + domain + "\", \"users\": [" + users + "]}";
    }
    WriteFile(process_.PathOf("etc/config.conf"),
              "DOMInterval 0\nEXPInterval 0\nMAPInterval 3600\nDCQInterval 0\nDOLIgnore TRUE\n"
              "IPCLifetime 0\nMAPLifetime 0\nDOMMode browser\n");
    WriteFile(process_.PathOf("etc/ignore.txt"), "");
    WriteFile(process_.PathOf("etc/dcenums.txt"), domains);
    WriteFile(process_.PathOf("network.json"), "{\"pageSize\": " + std::to_string(kPageSize) +
                                                   ", \"controllers\": [" + controllers + "]}");
    process_.SetRegistry("SimulatedNetwork", process_.PathOf("network.json"));
    std::string error;
    if (!process_.Start(&error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return;
    }
    // Ready once it answers.
    for (int i = 0; i < 200 && Request() < 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Agent() {
    process_.Stop();
    std::filesystem::remove_all(dir_);
  }
  long Request() { return UsersRequest(sockets_, process_.port()); }

 private:
  // Made before the process that runs in it.
  static std::string MakeDir() {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("lumisto-directory-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
  }
  const std::string dir_ = MakeDir();
  AgentProcess process_{dir_};
  lumisto::platform::Sockets& sockets_ = *lumisto::testing::RealSystem().sockets;
};

void BM_UsersReplyFiveDomainsOf20000(benchmark::State& state) {
  Agent agent;
  long bytes = 0;
  for (auto _ : state) {
    bytes = agent.Request();
    if (bytes < 0) {
      state.SkipWithError("the agent did not answer");
      return;
    }
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_UsersReplyFiveDomainsOf20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
