// The users request (type 1) end to end: the agent binary, started on a
// scratch installation whose simulated network has 5 domains of 20,000
// users each, read 1000 at a time, answers one request per iteration over
// loopback. The figure covers the connection, the directory queries of all
// five controllers (100 display-information calls), the reply's assembly
// and its transfer (about 1 MB).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/agent_process.h"

namespace {

using lumisto::testing::AgentProcess;
using lumisto::testing::WriteFile;

constexpr int kDomains = 5;
constexpr int kUsersPerDomain = 20000;
constexpr int kPageSize = 1000;

bool ReceiveAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One users request on a new connection; the reply's body length, or -1.
long UsersRequest(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  long result = -1;
  // Frame: marker, body length (big-endian), 8 reserved bytes, type.
  const uint8_t request[14] = {0x4F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  uint8_t header[14];
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request, sizeof request, MSG_NOSIGNAL) == sizeof request &&
      ReceiveAll(fd, header, sizeof header) && header[0] == 0x4F && header[13] == 1) {
    size_t length = (size_t{header[1]} << 24) | (size_t{header[2]} << 16) |
                    (size_t{header[3]} << 8) | header[4];
    std::vector<uint8_t> body(length);
    if (ReceiveAll(fd, body.data(), length)) result = static_cast<long>(length);
  }
  ::close(fd);
  return result;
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
    for (int i = 0; i < 200 && UsersRequest(port()) < 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Agent() {
    process_.Stop();
    std::filesystem::remove_all(dir_);
  }
  int port() const { return process_.port(); }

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
};

void BM_UsersReplyFiveDomainsOf20000(benchmark::State& state) {
  Agent agent;
  long bytes = 0;
  for (auto _ : state) {
    bytes = UsersRequest(agent.port());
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
