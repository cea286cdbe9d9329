// The users request (type 1) end to end: the agent binary, started on a
// scratch installation whose simulated network has 5 domains of 20,000
// users each, read 1000 at a time, answers one request per iteration over
// loopback. The figure covers the connection, the directory queries of all
// five controllers (100 display-information calls), the reply's assembly
// and its transfer (about 1 MB).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kDomains = 5;
constexpr int kUsersPerDomain = 20000;
constexpr int kPageSize = 1000;

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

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

class Agent {
 public:
  Agent() {
    dir_ = std::filesystem::temp_directory_path() /
           ("lumisto-directory-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    port_ = FreePort();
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
    WriteFile(Path("etc/config.conf"),
              "DOMInterval 0\nEXPInterval 0\nMAPInterval 3600\nDCQInterval 0\nDOLIgnore TRUE\n"
              "IPCLifetime 0\nMAPLifetime 0\nDOMMode browser\n");
    WriteFile(Path("etc/ignore.txt"), "");
    WriteFile(Path("etc/dcenums.txt"), domains);
    WriteFile(Path("network.json"), "{\"pageSize\": " + std::to_string(kPageSize) +
                                        ", \"controllers\": [" + controllers + "]}");
    WriteFile(Path("lumisto.reg"), "InstallDir=" + dir_.string() + "\nAgentPort=" +
                                       std::to_string(port_) + "\nSleepOnBoot=0\n" +
                                       "SimulatedNetwork=" + Path("network.json") + "\n");
    std::vector<std::string> env = {"LUMISTO_REGISTRY=" + Path("lumisto.reg"),
                                    "LUMISTO_EVENTLOG=" + Path("events.log")};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("LUMISTO_", 0) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string binary = std::string(LUMISTO_BIN_DIR) + "/Lumisto";
    char* argv[] = {binary.data(), nullptr};
    if (::posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
    // Ready once it answers.
    for (int i = 0; i < 200 && pid_ > 0 && UsersRequest(port_) < 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Agent() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }

 private:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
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
