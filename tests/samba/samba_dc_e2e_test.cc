// The real agent with the samba backend against a real Samba AD DC.
//
// Runs only under tests/samba/samba_dc.py, which starts the controller
// (domain CORP, dc1.corp.lumisto.test, trusting LAB) in namespaces of its
// own once for all the cases here, runs this program inside them and stops
// everything afterwards; ctest runs it that way. Each case starts its own
// agent on a scratch installation. The cases share the controller: the last
// one stops and starts it.
//
// DCQInterval is 5 seconds, the smallest the configuration allows, and
// NetworkTimeout 3 seconds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/agent_fixture.h"

namespace lumisto {
namespace {

constexpr int kPeriod = 5;  // DCQInterval, seconds
constexpr const char* kDc = "dc1.corp.lumisto.test";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Names of a users, groups or user-groups reply: domain -> names.
std::map<std::string, std::set<std::string>> Domains(const std::string& out) {
  std::map<std::string, std::set<std::string>> domains;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string domain, name;
    std::getline(fields, domain, '\t');
    auto& names = domains[domain];
    while (std::getline(fields, name, '\t')) names.insert(name);
  }
  return domains;
}

class SambaDomainController : public testing::AgentEndToEnd {
 protected:
  void SetUp() override {
    if (Env("LUMISTO_DC_SOCKET").empty())
      GTEST_SKIP() << "runs under tests/samba/samba_dc.py, which starts the controller";
    WritePassword(Env("LUMISTO_DC_SERVICE_PASSWORD"));
    agent_.SetRegistry("NetworkBackend", "samba");
    agent_.SetRegistry("NetworkUser", Env("LUMISTO_DC_SERVICE"));
    agent_.SetRegistry("NetworkPasswordFile", dir_.PathOf("password"));
    agent_.SetRegistry("NetworkTimeout", "3");
    // The agent's own sessions with the controller are no logons.
    dir_.Write("etc/ignore.txt", "[lumisto-svc]\n");
    Configure(0, kPeriod, "browser");
    dir_.Write("etc/dcenums.txt", std::string("domain CORP { dc ") + kDc + " { monitor TRUE } }\n");
  }
  void TearDown() override {
    for (int id : sessions_) Ctl("session-close " + std::to_string(id));
  }

  void Configure(int domInterval, int dcqInterval, const std::string& domMode) {
    dir_.Write("etc/config.conf",
               "DOMInterval " + std::to_string(domInterval) +
                   "\nEXPInterval 0\nMAPInterval 30\nDCQInterval " + std::to_string(dcqInterval) +
                   "\nDOLIgnore TRUE\nIPCLifetime 0\nMAPLifetime 0\nDOMMode " + domMode + "\n");
  }
  // Replaces the password file as a whole, readable by its owner only.
  void WritePassword(const std::string& password) {
    dir_.Write("password.new", password + "\n");
    ::chmod(dir_.PathOf("password.new").c_str(), 0600);
    std::filesystem::rename(dir_.PathOf("password.new"), dir_.PathOf("password"));
  }

  // A request to the harness; its reply line.
  std::string Ctl(const std::string& request) {
    std::string command = "/usr/bin/python3 " + Env("LUMISTO_DC_CTL") + " ctl " + request;
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return "error popen";
    char line[512] = {};
    if (std::fgets(line, sizeof line, out) == nullptr) line[0] = '\0';
    ::pclose(out);
    std::string reply = line;
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    return reply;
  }
  // An SMB session of `user` from `source`, held until the case ends.
  void OpenSession(const std::string& user, const std::string& source) {
    std::string reply = Ctl("session-open " + user + " " + source);
    ASSERT_EQ(reply.rfind("ok ", 0), 0u) << reply;
    sessions_.push_back(std::stoi(reply.substr(3)));
  }

  // The logons the agent serves: address -> account.
  std::map<std::string, std::string> Logons() {
    QueryRun run = Query("logons");
    std::map<std::string, std::string> at;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line))
      if (auto tab = line.find('\t'); tab != std::string::npos)
        at[line.substr(tab + 1)] = line.substr(0, tab);
    return at;
  }
  template <typename F>
  bool WaitUntil(int seconds, F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }
  // Waits until `address` has a logon; its account.
  std::string LogonAt(const std::string& address) {
    std::string account;
    WaitUntil(3 * kPeriod + 5, [&] {
      auto logons = Logons();
      account = logons.count(address) ? logons[address] : "";
      return !account.empty();
    });
    return account;
  }

  // The agent's bridge process, 0 when there is none.
  int BridgePid() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(text.substr(close + 2));
      std::string state;
      int parent = 0;
      fields >> state >> parent;
      if (parent != agent_.pid() || state == "Z") continue;
      std::ifstream cmdline(entry.path() / "cmdline");
      std::string args((std::istreambuf_iterator<char>(cmdline)), {});
      if (args.find("lumisto-netbridge") != std::string::npos) return std::stoi(name);
    }
    return 0;
  }

  std::string Unreachable(const std::string& dc) {
    return "ControllerSessionEnum: Unable to connect to Controller. Error 53 ERROR_BAD_NETPATH "
           "while trying to get sessions from " +
           dc;
  }
  std::string Restored(const std::string& dc) {
    return "ControllerSessionEnum: Connection to Controller " + dc + " restored";
  }
  int CountContaining(const std::string& part) {
    int n = 0;
    for (const auto& e : agent_.Events()) n += e.find(part) != std::string::npos;
    return n;
  }

  std::vector<int> sessions_;
};

TEST_F(SambaDomainController, SessionsBecomeLogonsAndTheDirectoryAnswersFromTheController) {
  // A second controller that takes connections and never answers: it costs
  // its own polls their time-out and holds up nobody else.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(445);
  ::inet_pton(AF_INET, "127.0.0.12", &address.sin_addr);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 64), 0);
  dir_.Write("etc/dcenums.txt", std::string("domain CORP { dc ") + kDc +
                                    " { monitor TRUE } dc 127.0.0.12 { monitor TRUE } }\n");
  OpenSession("alice", "127.0.0.21");
  OpenSession("bob", "127.0.0.22");
  StartAgent();

  EXPECT_EQ(LogonAt("127.0.0.21"), "CORP\\alice") << agent_.EventLog();
  EXPECT_EQ(LogonAt("127.0.0.22"), "CORP\\bob");
  OpenSession("carol", "127.0.0.23");
  EXPECT_EQ(LogonAt("127.0.0.23"), "CORP\\carol");
  for (const auto& [at, account] : Logons()) EXPECT_NE(account, "CORP\\lumisto-svc") << at;

  // Users (type 1), groups (type 2) and a user's groups (type 5), from dc1,
  // the first controller of CORP.
  QueryRun users = Query("users");
  ASSERT_EQ(users.status, 0);
  auto names = Domains(users.out)["CORP"];
  for (const char* user : {"alice", "bob", "carol", "lumisto-svc", "Administrator"})
    EXPECT_EQ(names.count(user), 1u) << user << " in " << users.out;
  QueryRun groups = Query("groups");
  ASSERT_EQ(groups.status, 0);
  names = Domains(groups.out)["CORP"];
  for (const char* group : {"Finance", "Lab Admins", "Domain Users", "Domain Admins"})
    EXPECT_EQ(names.count(group), 1u) << group << " in " << groups.out;
  QueryRun alice = Query("user-groups 'CORP\\alice'");
  ASSERT_EQ(alice.status, 0);
  EXPECT_EQ(Domains(alice.out), (std::map<std::string, std::set<std::string>>{
                                    {"CORP", {"Domain Users", "Finance", "Lab Admins"}}}));
  QueryRun bob = Query("user-groups bob");
  EXPECT_EQ(Domains(bob.out),
            (std::map<std::string, std::set<std::string>>{{"CORP", {"Domain Users", "Finance"}}}));
  EXPECT_EQ(Query("user-groups 'CORP\\nobody'").status, 1);

  ASSERT_TRUE(agent_.WaitForEvent(Unreachable("127.0.0.12"), 1, 3 * kPeriod));
  EXPECT_EQ(agent_.Stop(), 0);
  ::close(silent);
  EXPECT_EQ(agent_.CountEvent(Unreachable("127.0.0.12")), 1) << agent_.EventLog();
  // Of dc1, nothing but successes; an unknown user is no fault either.
  EXPECT_EQ(CountContaining(kDc), 0) << agent_.EventLog();
  EXPECT_EQ(CountContaining("nobody"), 0) << agent_.EventLog();
}

TEST_F(SambaDomainController, DiscoveryFindsTheTrustedDomainAndTheControllersOfBoth) {
  // Trusted: the account's domain and the domains it trusts. Browser: the
  // same two, and LAB asked for the domains it knows, which its controller
  // (named in DNS, never running) cannot tell.
  for (const std::string mode : {"trusted", "browser"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(dir_.PathOf("etc/dcenums.txt"));
    std::filesystem::remove(agent_.EventLogPath());
    Configure(3600, 0, mode);
    StartAgent();
    ASSERT_TRUE(WaitUntil(20, [&] {
      return testing::ReadFile(dir_.PathOf("etc/dcenums.txt")).find("dc2.lab.lumisto.test") !=
             std::string::npos;
    })) << agent_.EventLog();
    EXPECT_EQ(agent_.Stop(), 0);
    std::string list = testing::ReadFile(dir_.PathOf("etc/dcenums.txt"));
    EXPECT_EQ(list,
              "domain \"CORP\"\n{\n\tdc \"dc1.corp.lumisto.test\"\n\t{\n\t\tmonitor TRUE\n\t}\n}\n"
              "domain \"LAB\"\n{\n\tdc \"dc2.lab.lumisto.test\"\n\t{\n\t\tmonitor TRUE\n\t}\n}\n");
    EXPECT_EQ(CountContaining("[DomainDiscovery"), 0) << agent_.EventLog();
    EXPECT_EQ(agent_.CountEvent("EnumDomainsControllers: error 53 while trying to get Domain "
                                "Controllers from LAB"),
              mode == "browser" ? 1 : 0)
        << agent_.EventLog();
  }
}

TEST_F(SambaDomainController, AWrongPasswordIsReportedOnceAndItsCorrectionOnce) {
  const std::string denied =
      std::string(
          "ControllerSessionEnum: system error has occurred: 5 ERROR_ACCESS_DENIED while "
          "trying to get sessions from ") +
      kDc;
  WritePassword("not-the-password");
  StartAgent();
  ASSERT_TRUE(agent_.WaitForEvent(denied, 1, 3 * kPeriod)) << agent_.EventLog();
  // The next poll fails without a word.
  std::this_thread::sleep_for(std::chrono::seconds(kPeriod + 1));
  EXPECT_EQ(agent_.CountEvent(denied), 1) << agent_.EventLog();
  // The password file is read again at the next logon: no restart needed.
  WritePassword(Env("LUMISTO_DC_SERVICE_PASSWORD"));
  ASSERT_TRUE(agent_.WaitForEvent(Restored(kDc), 1, 3 * kPeriod)) << agent_.EventLog();
  std::this_thread::sleep_for(std::chrono::seconds(kPeriod + 1));
  EXPECT_EQ(agent_.Stop(), 0);
  EXPECT_EQ(agent_.CountEvent(denied), 1) << agent_.EventLog();
  EXPECT_EQ(agent_.CountEvent(Restored(kDc)), 1) << agent_.EventLog();
  // The password itself is in no event.
  EXPECT_EQ(agent_.EventLog().find(Env("LUMISTO_DC_SERVICE_PASSWORD")), std::string::npos);
}

TEST_F(SambaDomainController, AKilledBridgeIsReportedAndTheAgentGoesOn) {
  OpenSession("alice", "127.0.0.31");
  StartAgent();
  EXPECT_EQ(LogonAt("127.0.0.31"), "CORP\\alice") << agent_.EventLog();
  int bridge = BridgePid();
  ASSERT_NE(bridge, 0);
  ASSERT_EQ(::kill(bridge, SIGKILL), 0);
  const std::string ended = "Network bridge " + std::string(LUMISTO_BIN_DIR) +
                            "/lumisto-netbridge ended (signal 9): the calls waiting on it fail, "
                            "and it is started again for the next call";
  ASSERT_TRUE(agent_.WaitForEvent(ended, 1, kPeriod)) << agent_.EventLog();
  // A session opened afterwards is seen through the new bridge.
  OpenSession("bob", "127.0.0.32");
  EXPECT_EQ(LogonAt("127.0.0.32"), "CORP\\bob") << agent_.EventLog();
  EXPECT_NE(BridgePid(), 0);
  EXPECT_NE(BridgePid(), bridge);
  EXPECT_EQ(agent_.Stop(), 0);
  EXPECT_EQ(agent_.CountEvent(ended), 1) << agent_.EventLog();
}

// Last: the controller's own sessions end with it.
TEST_F(SambaDomainController, AControllerStoppedAndStartedAgainIsReportedOnceEachWay) {
  OpenSession("carol", "127.0.0.41");
  StartAgent();
  EXPECT_EQ(LogonAt("127.0.0.41"), "CORP\\carol") << agent_.EventLog();
  ASSERT_EQ(Ctl("dc-stop"), "ok");
  sessions_.clear();  // gone with the controller
  ASSERT_TRUE(agent_.WaitForEvent(Unreachable(kDc), 1, 3 * kPeriod)) << agent_.EventLog();
  std::this_thread::sleep_for(std::chrono::seconds(kPeriod + 1));
  ASSERT_EQ(Ctl("dc-start"), "ok");
  ASSERT_TRUE(agent_.WaitForEvent(Restored(kDc), 1, 3 * kPeriod)) << agent_.EventLog();
  // The next session after the restart is a logon again.
  OpenSession("alice", "127.0.0.42");
  EXPECT_EQ(LogonAt("127.0.0.42"), "CORP\\alice") << agent_.EventLog();
  EXPECT_EQ(agent_.Stop(), 0);
  EXPECT_EQ(agent_.CountEvent(Unreachable(kDc)), 1) << agent_.EventLog();
  EXPECT_EQ(agent_.CountEvent(Restored(kDc)), 1) << agent_.EventLog();
}

}  // namespace
}  // namespace lumisto
