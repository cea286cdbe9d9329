// Domain discovery and the users-and-groups directory end to end: the real
// binary on a scratch installation whose simulated network the test
// describes, asked over loopback with raw frames and with lumisto-query.
//
// Discovery's period is at least an hour; only its first pass, which runs
// at once, is looked at.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/temp_dir.h"

extern char** environ;

namespace lumisto {
namespace {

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

int CountLines(const std::string& text, const std::string& line) {
  int n = 0;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) n += l.size() >= line.size() && l.substr(l.size() - line.size()) == line;
  return n;
}

// A reply as it came: its type and body; type -1 when the connection ended
// (or timed out) without one.
struct Frame {
  int type = -1;
  std::string body;
};

bool ReceiveAll(int fd, char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Sends one request frame of `type` with `body` on a new connection and
// reads one reply.
Frame Exchange(int port, uint8_t type, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  Frame reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return reply;
  }
  // Frame: marker, body length (big-endian), 8 reserved bytes, type, body.
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::string frame = {0x4F,
                       static_cast<char>(n >> 24),
                       static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8),
                       static_cast<char>(n),
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       static_cast<char>(type)};
  frame += body;
  char header[14];
  if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size()) &&
      ReceiveAll(fd, header, sizeof header) && header[0] == 0x4F) {
    size_t length = (size_t{uint8_t(header[1])} << 24) | (size_t{uint8_t(header[2])} << 16) |
                    (size_t{uint8_t(header[3])} << 8) | uint8_t(header[4]);
    std::string data(length, '\0');
    if (ReceiveAll(fd, data.data(), length)) {
      reply.type = static_cast<uint8_t>(header[13]);
      reply.body = data;
    }
  }
  ::close(fd);
  return reply;
}

struct QueryRun {
  int status = -1;
  std::string out;
};

class DirectoryEndToEnd : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  int port_ = FreePort();
  pid_t agent_ = -1;
  std::string eventLog_ = dir_.PathOf("events.log");
  std::string listPath_ = dir_.PathOf("etc/dcenums.txt");

  void SetUp() override {
    dir_.Write("etc/ignore.txt", "");
    WriteRegistry();
  }
  void WriteRegistry() {
    dir_.Write("lumisto.reg", "InstallDir=" + dir_.path() + "\nAgentPort=" +
                                  std::to_string(port_) + "\nSleepOnBoot=0\nSimulatedNetwork=" +
                                  dir_.PathOf("network.json") + "\n");
  }
  void TearDown() override {
    if (agent_ > 0) {
      ::kill(agent_, SIGKILL);
      ::waitpid(agent_, nullptr, 0);
    }
  }

  void Configure(int domInterval, const char* domMode) {
    dir_.Write("etc/config.conf", "DOMInterval " + std::to_string(domInterval) +
                                      "\nEXPInterval 0\nMAPInterval 3600\nDCQInterval 0\n"
                                      "DOLIgnore TRUE\nIPCLifetime 0\nMAPLifetime 0\nDOMMode " +
                                      domMode + "\n");
  }

  void StartAgent() {
    std::vector<std::string> env = {"LUMISTO_REGISTRY=" + dir_.PathOf("lumisto.reg"),
                                    "LUMISTO_EVENTLOG=" + eventLog_};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("LUMISTO_", 0) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string binary = std::string(LUMISTO_BIN_DIR) + "/Lumisto";
    char* argv[] = {binary.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&agent_, binary.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // Serving once a ping is answered.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Exchange(port_, 4, "").type != 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bool Alive() { return agent_ > 0 && ::waitpid(agent_, nullptr, WNOHANG) == 0; }

  // lumisto-query with these arguments (shell-quoted by the caller).
  QueryRun Query(const std::string& arguments, const std::string& input = "") {
    std::string command = std::string(LUMISTO_BIN_DIR) + "/lumisto-query --port " +
                          std::to_string(port_) + " " + arguments + " 2>/dev/null";
    if (!input.empty()) command = "printf '%s' '" + input + "' | " + command;
    QueryRun run;
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) run.out.append(buffer, n);
    int status = ::pclose(out);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // Waits until `done` holds for the event log, for at most ten seconds.
  template <typename F>
  std::string WaitForLog(F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string log = ReadAll(eventLog_);
    while (!done(log) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      log = ReadAll(eventLog_);
    }
    return log;
  }
};

// The network of the directory tests: CORP answers, LAB's only controller
// does not, TEST answers.
const char* kNetwork = R"({
  "trustedDomains": { "names": ["CORP", "LAB", "TEST"] },
  "browser": {
    "domains": ["CORP"],
    "domainsKnownBy": { "CORP": ["LAB"], "LAB": ["TEST", "CORP"] }
  },
  "controllers": [
    { "name": "DC1", "domain": "CORP", "type": 8,
      "users": ["alice", "bob"], "groups": ["G1", "G2"],
      "memberOf": { "alice": ["G1", "G2"], "bob": [] } },
    { "name": "DC2", "domain": "CORP", "type": 16, "usersStatus": 5,
      "groups": ["G1", "G2"], "memberOf": {} },
    { "name": "PRINT1", "domain": "CORP", "type": 2 },
    { "name": "LABDC", "domain": "LAB", "type": 8,
      "usersStatus": 53, "groupsStatus": 53, "userGroupsStatus": 53 },
    { "name": "TESTDC", "domain": "TEST", "type": 24,
      "users": ["carol"], "groups": ["Testers"], "memberOf": { "carol": ["Testers"] } }
  ]
})";

const char* kDiscoveredList =
    "domain \"CORP\"\n{\n"
    "\tdc \"DC1\"\n\t{\n\t\tmonitor TRUE\n\t}\n"
    "\tdc \"DC2\"\n\t{\n\t\tmonitor TRUE\n\t}\n"
    "}\n"
    "domain \"LAB\"\n{\n"
    "\tdc \"LABDC\"\n\t{\n\t\tmonitor TRUE\n\t}\n"
    "}\n"
    "domain \"TEST\"\n{\n"
    "\tdc \"TESTDC\"\n\t{\n\t\tmonitor TRUE\n\t}\n"
    "}\n";

TEST_F(DirectoryEndToEnd, DiscoveryWritesTheDomainListRightAfterStart) {
  for (const char* mode : {"trusted", "browser"}) {
    SCOPED_TRACE(mode);
    // A list an earlier process wrote: replaced, never read.
    dir_.Write("etc/dcenums.txt", "domain OLD { dc OLDDC { monitor TRUE } }\n");
    dir_.Write("network.json", kNetwork);
    Configure(3600, mode);
    StartAgent();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ReadAll(listPath_) != kDiscoveredList && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadAll(listPath_), kDiscoveredList);
    // The discovered domains answer the directory.
    QueryRun users = Query("users");
    EXPECT_EQ(users.status, 0);
    EXPECT_EQ(users.out, "CORP\talice\tbob\nTEST\tcarol\n");
    ::kill(agent_, SIGTERM);
    int status = 0;
    ::waitpid(agent_, &status, 0);
    agent_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    port_ = FreePort();
    WriteRegistry();
  }
}

TEST_F(DirectoryEndToEnd, UsersGroupsAndAUsersGroupsOverTheWire) {
  dir_.Write("network.json", kNetwork);
  dir_.Write("etc/dcenums.txt",
             "domain CORP { dc DC2 { monitor FALSE } dc DC1 { monitor FALSE } }\n"
             "domain LAB { dc LABDC { monitor FALSE } }\n"
             "domain TEST { dc TESTDC { monitor FALSE } }\n");
  Configure(0, "browser");
  StartAgent();

  // Users first: type 1 raw, by the client, in JSON. LAB does not answer;
  // CORP's first controller refuses and its second answers.
  Frame users = Exchange(port_, 1, "");
  EXPECT_EQ(users.type, 1);
  EXPECT_EQ(users.body, "CORP+alice+bob++TEST+carol\n");
  QueryRun usersRun = Query("users");
  EXPECT_EQ(usersRun.status, 0);
  EXPECT_EQ(usersRun.out, "CORP\talice\tbob\nTEST\tcarol\n");
  QueryRun json = Query("--json users");
  ASSERT_EQ(json.status, 0);
  nlohmann::json document = nlohmann::json::parse(json.out);
  ASSERT_EQ(document["domains"].size(), 2u);
  EXPECT_EQ(document["domains"][0]["domain"], "CORP");
  EXPECT_EQ(document["domains"][0]["names"], nlohmann::json({"alice", "bob"}));
  EXPECT_EQ(document["domains"][1]["names"], nlohmann::json({"carol"}));

  // Groups: CORP's first controller answers them.
  Frame groups = Exchange(port_, 2, "");
  EXPECT_EQ(groups.type, 2);
  EXPECT_EQ(groups.body, "CORP+G1+G2++TEST+Testers\n");
  QueryRun groupsRun = Query("groups");
  EXPECT_EQ(groupsRun.status, 0);
  EXPECT_EQ(groupsRun.out, "CORP\tG1\tG2\nTEST\tTesters\n");

  // Type 5 as a scrambled, compressed container.
  QueryRun container = Query("encode", "CORP\\alice");
  ASSERT_EQ(container.status, 0);
  ASSERT_FALSE(container.out.empty());
  ASSERT_EQ(container.out.find("alice"), std::string::npos);
  Frame groupsOfAlice = Exchange(port_, 5, container.out);
  EXPECT_EQ(groupsOfAlice.type, 5);
  EXPECT_EQ(groupsOfAlice.body, "CORP+G1+G2\n");

  struct Case {
    std::string arguments;
    int status;
    std::string out;
  } cases[] = {
      {"user-groups 'CORP\\alice'", 0, "CORP\tG1\tG2\n"},
      {"--plain user-groups 'CORP\\alice'", 0, "CORP\tG1\tG2\n"},
      {"user-groups carol", 0, "TEST\tTesters\n"},
      {"user-groups 'CORP\\bob'", 0, "CORP\n"},
      {"user-groups 'corp\\alice'", 1, ""},
      {"user-groups zoe", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    QueryRun run = Query(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
  }
  QueryRun jsonGroups = Query("--json user-groups carol");
  ASSERT_EQ(jsonGroups.status, 0);
  EXPECT_EQ(nlohmann::json::parse(jsonGroups.out),
            nlohmann::json({{"domain", "TEST"}, {"groups", {"Testers"}}}));

  // Three users and two groups requests: LAB costs one warning each; the
  // outages of its controller and of DC2 were reported once, and DC2's end
  // once. (The event log writes a backslash as two.)
  std::string log = WaitForLog([](const std::string& l) {
    return CountLines(l, "CDomainsList::GetData Error trying to get groups from domain LAB") >= 2;
  });
  EXPECT_EQ(CountLines(log, "CDomainsList::GetData Error trying to get users from domain LAB"), 3)
      << log;
  EXPECT_EQ(CountLines(log, "CDomainsList::GetData Error trying to get groups from domain LAB"),
            2);
  EXPECT_EQ(CountLines(log,
                       "CDomainController::GetUsers LAB\\\\LABDC NetQueryDisplayInformation "
                       "system error 53 while trying to get users"),
            1);
  EXPECT_EQ(CountLines(log,
                       "CDomainController::GetUsers CORP\\\\DC2 NetQueryDisplayInformation "
                       "ERROR_ACCESS_DENIED while trying to get users"),
            1);
  EXPECT_EQ(CountLines(log, "CDomainController::GetGroups Connection to Controller DC2 restored"),
            1);
}

TEST_F(DirectoryEndToEnd, NoDomainsNoDirectory) {
  dir_.Write("network.json", kNetwork);
  Configure(0, "browser");  // and no dcenums.txt
  StartAgent();
  for (uint8_t type : {1, 2}) EXPECT_EQ(Exchange(port_, type, "").type, 0);
  EXPECT_EQ(Exchange(port_, 5, "CORP\\alice").type, 0);
  EXPECT_EQ(Query("users").status, 1);
  const std::string error = "DomainDiscovery: Error loading file " + listPath_;
  std::string log = WaitForLog([&](const std::string& l) { return CountLines(l, error) > 0; });
  EXPECT_EQ(CountLines(log, error), 1) << log;
}

TEST_F(DirectoryEndToEnd, BadAccountTextsNeverBringTheAgentDown) {
  dir_.Write("network.json", kNetwork);
  dir_.Write("etc/dcenums.txt", "domain CORP { dc DC1 { monitor FALSE } }\n");
  Configure(0, "browser");
  StartAgent();
  std::mt19937 random(5);
  std::vector<std::string> bodies = {"", "\\", std::string(100000, 'a'),
                                     "CORP\\" + std::string(100000, 'b'), "\n", "\r\n",
                                     std::string(100000, '\\')};
  for (int i = 0; i < 20; ++i) {
    std::string body(1 + random() % 300, '\0');
    for (char& ch : body) ch = static_cast<char>(random());
    bodies.push_back(body);
  }
  for (const auto& body : bodies) {
    Frame reply = Exchange(port_, 5, body);
    // An answer, the failure reply, or (for a body without a first line)
    // the connection closed unanswered.
    EXPECT_TRUE(reply.type == 5 || reply.type == 0 || reply.type == -1) << reply.type;
    if (reply.type == 5) {
      EXPECT_EQ(reply.body.rfind("CORP", 0), 0u);
    }
    ASSERT_TRUE(Alive());
  }
  EXPECT_EQ(Exchange(port_, 5, "").type, 0);
  EXPECT_EQ(Exchange(port_, 5, "\\").type, 0);
  EXPECT_EQ(Query("user-groups 'CORP\\alice'").out, "CORP\tG1\tG2\n");
}

}  // namespace
}  // namespace lumisto
