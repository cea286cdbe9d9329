// The real agent as a child process, for end-to-end tests and benchmarks:
// it runs on an installation folder the caller owns, with its registry file
// and event log file there and a loopback port free at each start. Stopped
// with SIGTERM by Stop() or the destructor.
//
// With SetOwnNetwork the agent runs in a network namespace of its own
// (unshare, which needs the privilege to make one): it then listens where
// its registry says, unseen from here, and what it listens on is read from
// the namespace's socket table.
//
// No test framework here: benchmarks start the agent with it too. The
// tests' fixture is in tests/e2e/agent_fixture.h.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tests/fakes/real_system.h"

extern char** environ;

namespace lumisto::testing {

// A port nothing listens on right now: bound to port 0 on loopback, then
// released.
inline uint16_t FreeLoopbackPort() {
  platform::Sockets& sockets = *testing::RealSystem().sockets;
  platform::SocketHandle s = sockets.CreateTcp();
  platform::SocketAddress a = platform::SocketAddress::FromHost(0x7F000001, 0);
  uint16_t port = 0;
  if (s != platform::kInvalidSocket && sockets.Bind(s, a) && sockets.LocalAddress(s, &a))
    port = a.HostPort();
  if (s != platform::kInvalidSocket) sockets.Close(s);
  return port;
}

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `bytes` to `path`, folders created as needed.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class AgentProcess {
 public:
  // `installDir` must exist and outlive the process.
  explicit AgentProcess(std::string installDir) : installDir_(std::move(installDir)) {
    registry_["InstallDir"] = installDir_;
    registry_["SleepOnBoot"] = "0";
  }
  ~AgentProcess() { Stop(); }
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // The port of the last start (0 before the first).
  uint16_t port() const { return port_; }
  // The agent's process id while it runs (0 otherwise).
  pid_t pid() const { return pid_; }
  std::string PathOf(const std::string& name) const { return installDir_ + "/" + name; }
  std::string EventLogPath() const { return PathOf("events.log"); }

  void SetRegistry(const std::string& name, const std::string& value) { registry_[name] = value; }
  // Bytes written before the registry file's first line.
  void SetRegistryPrefix(const std::string& bytes) { registryPrefix_ = bytes; }
  // Runs the agent in a network namespace of its own, with AgentPort as set
  // here (absent unless set).
  void SetOwnNetwork() { ownNetwork_ = true; }
  void RemoveRegistry(const std::string& name) { registry_.erase(name); }
  // A variable of the agent's environment, in place of this process's own.
  void SetEnvironment(const std::string& name, const std::string& value) {
    environment_[name] = value;
  }
  // Starts the agent with no registry file at all.
  void SetNoRegistryFile() { noRegistryFile_ = true; }
  // How often Start tries the port while it waits (25 ms unless set):
  // benchmarks that time the start look more often.
  void SetPortPollMs(int ms) { portPollMs_ = ms; }

  // Writes the registry file (AgentPort as Start does) and starts the agent
  // without waiting for anything. False with a reason when it cannot.
  bool Launch(std::string* error) {
    if (!ownNetwork_) {
      port_ = FreeLoopbackPort();
      registry_["AgentPort"] = std::to_string(port_);
    }
    std::string reg = registryPrefix_;
    for (const auto& [name, value] : registry_) reg += name + "=" + value + "\n";
    std::string registryFile = PathOf(noRegistryFile_ ? "no-such.reg" : "lumisto.reg");
    if (!noRegistryFile_) WriteFile(registryFile, reg);
    std::filesystem::create_directories(PathOf("etc"));

    std::vector<std::string> env = {"LUMISTO_REGISTRY=" + registryFile,
                                    "LUMISTO_EVENTLOG=" + EventLogPath()};
    for (const auto& [name, value] : environment_) env.push_back(name + "=" + value);
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      std::string name = v.substr(0, v.find('='));
      if (name.rfind("LUMISTO_", 0) == 0 || name == "NOTIFY_SOCKET" || environment_.count(name))
        continue;
      env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string bin = std::string(LUMISTO_BIN_DIR) + "/Lumisto";
    // unshare makes the namespace and then runs the agent in its own place,
    // so the process id is the agent's.
    std::string unshare = "unshare", net = "--net";
    std::vector<char*> argv;
    if (ownNetwork_) argv = {unshare.data(), net.data()};
    argv.push_back(bin.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = 0;
      *error = "cannot start " + bin;
      return false;
    }
    return true;
  }

  // Waits up to `seconds` for the agent to end by itself; its exit status
  // (128 + the signal when a signal ended it), or -1 when it still runs.
  int WaitForExit(int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Running()) {
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ended_;
  }

  // Writes the registry file, with AgentPort a port free just now (so that a
  // restart does not wait for the last run's connections to clear), starts
  // the agent and waits (up to twenty seconds) until the port takes
  // connections. False with a reason when it does not (the agent is then
  // stopped).
  bool Start(std::string* error) {
    if (!Launch(error)) return false;
    if (ownNetwork_) {
      // Until unshare has made the namespace and become the agent, the
      // table is this network's.
      std::error_code ignored;
      auto exe = "/proc/" + std::to_string(pid_) + "/exe";
      for (int i = 0; i < 800 && Running(); ++i) {
        if (std::filesystem::read_symlink(exe, ignored).filename() == "Lumisto" &&
            !ListeningPorts().empty())
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (ListeningPorts().empty()) {
        *error = "the agent did not listen in a network of its own (unshare needs privilege)";
        Stop();
        return false;
      }
      return true;
    }
    if (!WaitForPort()) {
      *error = "the agent did not listen on port " + std::to_string(port_);
      Stop();
      return false;
    }
    return true;
  }

  // The TCP ports the agent listens on, as its network's socket table shows
  // them.
  std::vector<uint16_t> ListeningPorts() const {
    std::vector<uint16_t> ports;
    if (pid_ <= 0) return ports;
    std::ifstream table("/proc/" + std::to_string(pid_) + "/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      size_t colon = local.find(':');
      if (state == "0A" && colon != std::string::npos)
        ports.push_back(static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
    return ports;
  }

  // The most memory the agent has held resident so far, in bytes (0 when
  // unknown).
  uint64_t PeakResidentBytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
  }

  // Sends `signal` (a stop: SIGTERM or SIGINT) and waits; returns the exit
  // status, 128 + the signal when a signal ended it (or how it ended, when
  // Running found it ended), -1 if it never ran.
  int Stop(int signal = SIGTERM) {
    if (pid_ <= 0) return ended_;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Whether it still runs. An agent found ended is not signalled again: its
  // process id may already be another process's.
  bool Running() const {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = 0;
    return false;
  }

  // The event log file as it stands.
  std::string EventLog() const { return ReadFile(EventLogPath()); }
  // The texts of the events written so far, in order, as the file writes
  // them (a backslash as two).
  std::vector<std::string> Events() const {
    std::vector<std::string> texts;
    std::ifstream in(EventLogPath());
    std::string line;
    while (std::getline(in, line)) {
      size_t a = line.find('\t');
      size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
      if (b != std::string::npos) texts.push_back(line.substr(b + 1));
    }
    return texts;
  }
  int CountEvent(const std::string& text) const {
    int n = 0;
    for (const auto& t : Events()) n += t == text;
    return n;
  }
  // Waits (up to `seconds`) until `text` has been written `times` times.
  bool WaitForEvent(const std::string& text, int times = 1, int seconds = 10) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (CountEvent(text) < times) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  bool WaitForPort() {
    platform::Sockets& sockets = *testing::RealSystem().sockets;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      platform::SocketHandle s = sockets.CreateTcp();
      bool ok = sockets.Connect(s, platform::SocketAddress::FromHost(0x7F000001, port_));
      sockets.Close(s);
      if (ok) return true;
      if (!Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(portPollMs_));
    }
    return false;
  }

  const std::string installDir_;
  std::map<std::string, std::string> registry_;
  std::string registryPrefix_;
  bool ownNetwork_ = false;
  bool noRegistryFile_ = false;
  std::map<std::string, std::string> environment_;
  uint16_t port_ = 0;
  mutable pid_t pid_ = 0;
  mutable int ended_ = -1;  // the exit status of an agent found ended
  int portPollMs_ = 25;
};

}  // namespace lumisto::testing
