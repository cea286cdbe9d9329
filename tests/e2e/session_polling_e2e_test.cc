// The agent's main work end to end: the real binary polls controllers of a
// simulated network, resolves their clients through a hosts file of the
// test's own (nss_wrapper) and serves the logons to lumisto-query.
//
// DCQInterval is 5 seconds, the smallest the configuration allows, so this
// test takes four or five poll periods of real time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/temp_dir.h"

extern char** environ;

namespace lumisto {
namespace {

constexpr int kPeriod = 5;  // DCQInterval, seconds

// A TCP port nobody listens on just now.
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

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int CountLines(const std::string& text, const std::string& part) {
  int n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) n += line.find(part) != std::string::npos;
  return n;
}

struct Logons {
  bool answered = false;
  uint32_t newest = 0;
  std::map<std::string, std::string> accountAt;  // address -> account
};

class SessionPollingEndToEnd : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  int port_ = FreePort();
  pid_t agent_ = -1;
  std::string eventLog_ = dir_.PathOf("events.log");
  std::string network_ = dir_.PathOf("network.json");

  void SetUp() override {
    dir_.Write("etc/config.conf",
               "DOMInterval 0\nEXPInterval 0\nMAPInterval 30\nDCQInterval 5\nDOLIgnore TRUE\n"
               "IPCLifetime 0\nMAPLifetime 0\nDOMMode browser\n");
    dir_.Write("etc/ignore.txt", "");
    dir_.Write("etc/dcenums.txt",
               "domain CORP { dc DC1 { monitor TRUE } dc DC2 { monitor TRUE } }\n");
    dir_.Write("hosts", "127.0.0.51 WS1\n127.0.0.52 WS2\n127.0.0.53 WS3\n");
    dir_.Write("lumisto.reg", "InstallDir=" + dir_.path() + "\nAgentPort=" + std::to_string(port_) +
                                  "\nSleepOnBoot=0\nSimulatedNetwork=" + network_ + "\n");
  }
  void TearDown() override {
    if (agent_ > 0) {
      ::kill(agent_, SIGKILL);
      ::waitpid(agent_, nullptr, 0);
    }
  }

  // Replaces the network file as a whole: DC1 with these sessions, DC2
  // answering `dc2Status`.
  void WriteNetwork(const std::vector<std::pair<std::string, std::string>>& sessions,
                    int dc2Status) {
    std::string list;
    for (const auto& s : sessions)
      list += std::string(list.empty() ? "" : ", ") + "{\"user\": \"" + s.first +
              "\", \"client\": \"" + s.second + "\"}";
    std::string text =
        "{\"controllers\": [{\"name\": \"DC1\", \"domain\": \"CORP\", "
        "\"sessions\": [" +
        list +
        "]}, {\"name\": \"DC2\", \"domain\": "
        "\"CORP\", \"sessionStatus\": " +
        std::to_string(dc2Status) + "}]}";
    dir_.Write("network.json.new", text);
    ASSERT_EQ(std::rename(dir_.PathOf("network.json.new").c_str(), network_.c_str()), 0);
  }

  void StartAgent() {
    std::vector<std::string> env = {"LUMISTO_REGISTRY=" + dir_.PathOf("lumisto.reg"),
                                    "LUMISTO_EVENTLOG=" + eventLog_, "LD_PRELOAD=libnss_wrapper.so",
                                    "NSS_WRAPPER_HOSTS=" + dir_.PathOf("hosts")};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.rfind("LD_PRELOAD=", 0) != 0 && v.rfind("LUMISTO_", 0) != 0) env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string binary = std::string(LUMISTO_BIN_DIR) + "/Lumisto";
    char* argv[] = {binary.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&agent_, binary.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  }
  int StopAgent() {
    ::kill(agent_, SIGTERM);
    int status = 0;
    ::waitpid(agent_, &status, 0);
    agent_ = -1;
    return status;
  }

  Logons Query(uint32_t since) {
    std::string command = std::string(LUMISTO_BIN_DIR) + "/lumisto-query --port " +
                          std::to_string(port_) + " logons --since " + std::to_string(since) +
                          " 2>/dev/null";
    Logons logons;
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return logons;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    logons.answered = ::pclose(out) == 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("newest ", 0) == 0) {
        logons.newest = static_cast<uint32_t>(std::stoul(line.substr(7)));
      } else if (auto tab = line.find('\t'); tab != std::string::npos) {
        logons.accountAt[line.substr(tab + 1)] = line.substr(0, tab);
      }
    }
    return logons;
  }

  // Queries every 200 ms until `done` holds for the logons after `since`, for
  // at most `seconds`.
  template <typename F>
  Logons WaitFor(uint32_t since, int seconds, F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Logons logons;
    do {
      logons = Query(since);
      if (logons.answered && done(logons)) return logons;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return logons;
  }
  bool LogHas(const std::string& text) { return CountLines(ReadAll(eventLog_), text) > 0; }
};

TEST_F(SessionPollingEndToEnd, SessionsBecomeLogonsOncePerSession) {
  const std::string outage =
      "ControllerSessionEnum: Unable to connect to Controller. Error 53 ERROR_BAD_NETPATH while "
      "trying to get sessions from DC2";
  const std::string restored = "ControllerSessionEnum: Connection to Controller DC2 restored";
  // One session first: nss_wrapper can fail lookups made by several threads
  // at once before it has read its hosts file, and a logon whose name does
  // not resolve is dropped.
  WriteNetwork({{"alice", "WS1"}}, 53);
  StartAgent();

  // An open session appears within two poll periods (and start-up).
  Logons first = WaitFor(0, 2 * kPeriod + 3,
                         [](const Logons& l) { return l.accountAt.count("127.0.0.51") != 0; });
  ASSERT_EQ(first.accountAt["127.0.0.51"], "CORP\\alice") << ReadAll(eventLog_);

  // So does one opened later.
  WriteNetwork({{"alice", "WS1"}, {"bob", "WS2"}}, 53);
  Logons second = WaitFor(first.newest, 2 * kPeriod + 2,
                          [](const Logons& l) { return l.accountAt.count("127.0.0.52") != 0; });
  ASSERT_EQ(second.accountAt["127.0.0.52"], "CORP\\bob") << ReadAll(eventLog_);
  EXPECT_EQ(second.accountAt.count("127.0.0.51"), 0u);  // alice is not queued again

  // bob closes and reopens at once, between two polls; alice closes; carol
  // opens. When carol appears a poll has seen this state.
  WriteNetwork({{"alice", "WS1"}}, 53);
  WriteNetwork({{"bob", "WS2"}, {"carol", "WS3"}}, 53);
  Logons third = WaitFor(second.newest, 2 * kPeriod + 2,
                         [](const Logons& l) { return l.accountAt.count("127.0.0.53") != 0; });
  ASSERT_EQ(third.accountAt["127.0.0.53"], "CORP\\carol") << ReadAll(eventLog_);

  // alice, absent at that poll, is back: a new logon. DC2 answers again.
  WriteNetwork({{"alice", "WS1"}, {"bob", "WS2"}, {"carol", "WS3"}}, 0);
  Logons fourth = WaitFor(third.newest, 2 * kPeriod + 2,
                          [](const Logons& l) { return l.accountAt.count("127.0.0.51") != 0; });
  EXPECT_EQ(fourth.accountAt["127.0.0.51"], "CORP\\alice");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2 * kPeriod + 2);
  while (!LogHas(restored) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // bob was never queued again: nothing newer than his logon at WS2.
  EXPECT_EQ(Query(second.newest).accountAt.count("127.0.0.52"), 0u);
  EXPECT_EQ(StopAgent(), 0);
  const std::string log = ReadAll(eventLog_);
  EXPECT_EQ(CountLines(log, outage), 1) << log;
  EXPECT_EQ(CountLines(log, restored), 1) << log;
}

}  // namespace
}  // namespace lumisto
