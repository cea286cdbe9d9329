// Domain discovery and the users-and-groups directory end to end: the real
// binary on a scratch installation whose simulated network the test
// describes, asked over loopback with raw frames and with lumisto-query.
//
// Discovery's period is at least an hour; only its first pass, which runs
// at once, is looked at.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/agent_fixture.h"
#include "tools/frame.h"

namespace lumisto {
namespace {

class DirectoryEndToEnd : public testing::AgentEndToEnd {
 protected:
  // A reply as it came: its type and body; type -1 when the connection
  // ended (or timed out) without one.
  struct Frame {
    int type = -1;
    std::string body;
  };

  std::string listPath_ = dir_.PathOf("etc/dcenums.txt");

  void SetUp() override {
    dir_.Write("etc/ignore.txt", "");
    agent_.SetRegistry("SimulatedNetwork", dir_.PathOf("network.json"));
  }

  void Configure(int domInterval, const char* domMode) {
    dir_.Write("etc/config.conf", "DOMInterval " + std::to_string(domInterval) +
                                      "\nEXPInterval 0\nMAPInterval 3600\nDCQInterval 0\n"
                                      "DOLIgnore TRUE\nIPCLifetime 0\nMAPLifetime 0\nDOMMode " +
                                      domMode + "\n");
  }

  // Sends one request frame of `type` with `body` on a new connection and
  // reads one reply.
  Frame Exchange(uint8_t type, const std::string& body) {
    auto c = Connect();
    std::string error;
    peer::FrameHeader header;
    std::vector<uint8_t> data;
    Frame reply;
    if (c->Send(peer::BuildFrame(type, reinterpret_cast<const uint8_t*>(body.data()), body.size()),
                &error) &&
        c->Receive(&header, &data, &error)) {
      reply.type = header.type;
      reply.body.assign(data.begin(), data.end());
    }
    return reply;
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
    while (testing::ReadFile(listPath_) != kDiscoveredList &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testing::ReadFile(listPath_), kDiscoveredList);
    // The discovered domains answer the directory.
    QueryRun users = Query("users");
    EXPECT_EQ(users.status, 0);
    EXPECT_EQ(users.out, "CORP\talice\tbob\nTEST\tcarol\n");
    // The next start listens on a port of its own.
    EXPECT_EQ(agent_.Stop(), 0);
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
  Frame users = Exchange(1, "");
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
  Frame groups = Exchange(2, "");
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
  Frame groupsOfAlice = Exchange(5, container.out);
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
  agent_.WaitForEvent("CDomainsList::GetData Error trying to get groups from domain LAB", 2);
  EXPECT_EQ(agent_.CountEvent("CDomainsList::GetData Error trying to get users from domain LAB"), 3)
      << agent_.EventLog();
  EXPECT_EQ(agent_.CountEvent("CDomainsList::GetData Error trying to get groups from domain LAB"),
            2);
  EXPECT_EQ(agent_.CountEvent("CDomainController::GetUsers LAB\\\\LABDC NetQueryDisplayInformation "
                              "system error 53 while trying to get users"),
            1);
  EXPECT_EQ(agent_.CountEvent("CDomainController::GetUsers CORP\\\\DC2 NetQueryDisplayInformation "
                              "ERROR_ACCESS_DENIED while trying to get users"),
            1);
  EXPECT_EQ(agent_.CountEvent("CDomainController::GetGroups Connection to Controller DC2 restored"),
            1);
}

TEST_F(DirectoryEndToEnd, NoDomainsNoDirectory) {
  dir_.Write("network.json", kNetwork);
  Configure(0, "browser");  // and no dcenums.txt
  StartAgent();
  for (uint8_t type : {1, 2}) EXPECT_EQ(Exchange(type, "").type, 0);
  EXPECT_EQ(Exchange(5, "CORP\\alice").type, 0);
  EXPECT_EQ(Query("users").status, 1);
  const std::string error = "DomainDiscovery: Error loading file " + listPath_ +
                            ": cannot be opened: No such file or directory";
  agent_.WaitForEvent(error);
  EXPECT_EQ(agent_.CountEvent(error), 1) << agent_.EventLog();
}

TEST_F(DirectoryEndToEnd, BadAccountTextsNeverBringTheAgentDown) {
  dir_.Write("network.json", kNetwork);
  dir_.Write("etc/dcenums.txt", "domain CORP { dc DC1 { monitor FALSE } }\n");
  Configure(0, "browser");
  StartAgent();
  std::mt19937 random(5);
  std::vector<std::string> bodies = {
      "",   "\\",   std::string(100000, 'a'), "CORP\\" + std::string(100000, 'b'),
      "\n", "\r\n", std::string(100000, '\\')};
  for (int i = 0; i < 20; ++i) {
    std::string body(1 + random() % 300, '\0');
    for (char& ch : body) ch = static_cast<char>(random());
    bodies.push_back(body);
  }
  for (const auto& body : bodies) {
    Frame reply = Exchange(5, body);
    // An answer, the failure reply, or (for a body without a first line)
    // the connection closed unanswered.
    EXPECT_TRUE(reply.type == 5 || reply.type == 0 || reply.type == -1) << reply.type;
    if (reply.type == 5) {
      EXPECT_EQ(reply.body.rfind("CORP", 0), 0u);
    }
    ASSERT_TRUE(agent_.Running());
  }
  EXPECT_EQ(Exchange(5, "").type, 0);
  EXPECT_EQ(Exchange(5, "\\").type, 0);
  EXPECT_EQ(Query("user-groups 'CORP\\alice'").out, "CORP\tG1\tG2\n");
}

}  // namespace
}  // namespace lumisto
