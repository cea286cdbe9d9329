// The real agent as a child process for end-to-end tests: its own
// installation folder, registry file, event log file and a free loopback
// port. Started with Start(), stopped with SIGTERM by Stop() or the
// destructor.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tests/fakes/temp_dir.h"
#include "tools/agent_connection.h"

extern char** environ;

namespace lumisto::testing {

// A port nothing listens on right now: bound to port 0 on loopback, then
// released.
inline uint16_t FreeLoopbackPort() {
  platform::PosixSockets sockets;
  platform::SocketHandle s = sockets.CreateTcp();
  platform::SocketAddress a = platform::SocketAddress::FromHost(0x7F000001, 0);
  uint16_t port = 0;
  if (s != platform::kInvalidSocket && sockets.Bind(s, a) && sockets.LocalAddress(s, &a))
    port = a.HostPort();
  if (s != platform::kInvalidSocket) sockets.Close(s);
  return port;
}

class AgentProcess {
 public:
  AgentProcess() : dir_("agent"), port_(FreeLoopbackPort()) {
    registry_["InstallDir"] = dir_.path();
    registry_["AgentPort"] = std::to_string(port_);
    registry_["SleepOnBoot"] = "0";
    dir_.Write("etc/.keep", "");
  }
  ~AgentProcess() { Stop(); }

  TempDir& dir() { return dir_; }
  uint16_t port() const { return port_; }
  void SetRegistry(const std::string& name, const std::string& value) { registry_[name] = value; }
  void RemoveRegistry(const std::string& name) { registry_.erase(name); }

  // Starts the agent and waits until its port takes connections.
  void Start() {
    std::string reg;
    for (const auto& [name, value] : registry_) reg += name + "=" + value + "\n";
    std::string regPath = dir_.Write("lumisto.reg", reg);
    logPath_ = dir_.PathOf("events.log");
    std::string bin = std::string(LUMISTO_BIN_DIR) + "/Lumisto";
    std::vector<std::string> env = {"LUMISTO_REGISTRY=" + regPath, "LUMISTO_EVENTLOG=" + logPath_};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.rfind("LUMISTO_", 0) == 0 || v.rfind("NOTIFY_SOCKET=", 0) == 0) continue;
      env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {bin.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, bin.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    ASSERT_TRUE(WaitForPort()) << "the agent did not listen on port " << port_;
  }

  // Sends SIGTERM and waits; returns the exit status (-1 if not running).
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The texts of the events written so far, in order.
  std::vector<std::string> Events() const {
    std::vector<std::string> texts;
    std::ifstream in(logPath_);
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
  // Waits (up to ten seconds) until `text` has been written `times` times.
  bool WaitForEvent(const std::string& text, int times = 1) const {
    for (int i = 0; i < 1000; ++i) {
      if (CountEvent(text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A connection to the agent from `source` (dotted, loopback), or 127.0.0.1.
  std::unique_ptr<peer::AgentConnection> Connect(const char* source = nullptr) {
    auto c = std::make_unique<peer::AgentConnection>(sockets_, 10);
    uint32_t from = 0;
    if (source != nullptr) platform::ParseIPv4(source, &from);
    std::string error;
    uint32_t to = 0;
    platform::ParseIPv4("127.0.0.1", &to);
    EXPECT_TRUE(c->Connect(to, port_, from, &error)) << error;
    return c;
  }

 private:
  bool WaitForPort() {
    for (int i = 0; i < 400; ++i) {
      platform::SocketHandle s = sockets_.CreateTcp();
      bool ok = sockets_.Connect(s, platform::SocketAddress::FromHost(0x7F000001, port_));
      sockets_.Close(s);
      if (ok) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  TempDir dir_;
  uint16_t port_;
  std::map<std::string, std::string> registry_;
  std::string logPath_;
  pid_t pid_ = 0;
  platform::PosixSockets sockets_;
};

}  // namespace lumisto::testing
