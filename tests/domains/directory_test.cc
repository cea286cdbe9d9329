// The users-and-groups directory: the replies of request types 1, 2 and 5
// built from the controllers of the domain list, and how failures are
// reported.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/domains/discovery_fixture.h"

namespace lumisto {
namespace {

using netapi::SimulatedController;
using testing::RecordedEvent;
using testing::ScriptedNet;

class Directory : public testing::DiscoveryFixture {
 protected:
  // The texts of the events so far, all of which must be warnings.
  std::vector<std::string> Warnings() {
    std::vector<std::string> texts;
    for (const auto& e : events_.Events()) {
      EXPECT_EQ(e.type, kEventWarning) << e.text;
      texts.push_back(e.text);
    }
    return texts;
  }
  // Describes the network and puts its controllers in the list, in order.
  void Network(std::vector<SimulatedController> controllers, uint32_t pageSize = 0) {
    AddAll(controllers);
    SetNetwork(std::move(controllers), pageSize);
  }
};

TEST_F(Directory, UsersAndGroupsRepliesJoinTheDomainsThatAnswer) {
  const std::string labUsers = "CDomainsList::GetData Error trying to get users from domain LAB";
  const std::string labGroups = "CDomainsList::GetData Error trying to get groups from domain LAB";
  const std::string labDown =
      "CDomainController::GetUsers LAB\\LABDC NetQueryDisplayInformation system error 53 while "
      "trying to get users";
  struct Case {
    const char* name;
    std::vector<SimulatedController> network;
    uint32_t pageSize;
    std::string users;
    std::string groups;
    std::vector<std::string> usersWarnings;
    // The controllers' outages were reported by the users request already.
    std::vector<std::string> groupsWarnings;
  } cases[] = {
      {"one domain not answering",
       {Dc("DC1", "CORP", {"alice", "bob"}, {"G1", "G2"}), Failing("LABDC", "LAB", 53),
        Dc("TESTDC", "TEST", {"carol"}, {"Testers"})},
       0,
       "CORP+alice+bob++TEST+carol",
       "CORP+G1+G2++TEST+Testers",
       {labDown, labUsers},
       {labGroups}},
      {"a domain without entries gives its name alone",
       {Dc("DC1", "CORP"), Dc("TESTDC", "TEST", {"carol"})},
       0,
       "CORP++TEST+carol",
       "CORP++TEST",
       {},
       {}},
      {"the first answering controller of a domain answers for it",
       {Failing("DC1", "CORP", 5), Dc("DC2", "CORP", {"bob"}, {"G2"}),
        Dc("DC3", "CORP", {"never"})},
       0,
       "CORP+bob",
       "CORP+G2",
       {"CDomainController::GetUsers CORP\\DC1 NetQueryDisplayInformation ERROR_ACCESS_DENIED "
        "while trying to get users"},
       {}},
      {"directories read in pages keep their order",
       {Dc("DC1", "CORP", {"u1", "u2", "u3", "u4", "u5"}, {"g1", "g2", "g3"}),
        Dc("DC2", "LAB", {"l1", "l2"})},
       2,
       "CORP+u1+u2+u3+u4+u5++LAB+l1+l2",
       "CORP+g1+g2+g3++LAB",
       {},
       {}},
      {"names go out in UTF-8, as they came",
       {Dc("DC1", "CORP", {"ren\u00e9", "\u00e5sa"}, {"G\u00fc"})},
       0,
       "CORP+ren\xc3\xa9+\xc3\xa5sa",
       "CORP+G\xc3\xbc",
       {},
       {}},
      {"no domain answers",
       {Failing("LABDC", "LAB", 53)},
       0,
       "<false>",
       "<false>",
       {labDown, labUsers},
       {labGroups}},
      {"no domains", {}, 0, "<false>", "<false>", {}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearList();
    Network(c.network, c.pageSize);
    events_.Clear();
    EXPECT_EQ(Users(), c.users);
    EXPECT_EQ(Warnings(), c.usersWarnings);
    events_.Clear();
    EXPECT_EQ(Groups(), c.groups);
    EXPECT_EQ(Warnings(), c.groupsWarnings);
  }
}

TEST_F(Directory, TheExampleReplyIs27BytesWithOneWarningNamingLab) {
  Network({Dc("DC1", "CORP", {"alice", "bob"}), Failing("LABDC", "LAB", 53),
           Dc("TESTDC", "TEST", {"carol"})});
  OwnedBytes text;
  size_t length = 0;
  ASSERT_TRUE(discovery_.GetUsers(&text, &length));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text.get()), length),
            std::string("CORP+alice+bob++TEST+carol\0", 27));
  EXPECT_EQ(events_.Count("CDomainsList::GetData Error trying to get users from domain LAB"), 1);
  // A second request: the controller's outage is not reported again, the
  // domain's absence is.
  events_.Clear();
  ASSERT_TRUE(discovery_.GetUsers(&text, &length));
  EXPECT_EQ(
      events_.Texts(),
      std::vector<std::string>{"CDomainsList::GetData Error trying to get users from domain LAB"});
}

TEST_F(Directory, ControllerFailuresAreWordedByResultAndQuery) {
  struct Case {
    platform::NetStatus result;
    std::string users, groups, userGroups;
  } cases[] = {
      {5,
       "CDomainController::GetUsers CORP\\DC1 NetQueryDisplayInformation ERROR_ACCESS_DENIED "
       "while trying to get users",
       "CDomainController::GetGroups CORP\\DC1 NetQueryDisplayInformation ERROR_ACCESS_DENIED "
       "while trying to get groups",
       "CDomainController::GetUserGroup CORP\\DC1 NetUserGetGroups ERROR_ACCESS_DENIED while "
       "trying to get groups for alice"},
      {124,
       "CDomainController::GetUsers CORP\\DC1 NetQueryDisplayInformation ERROR_INVALID_LEVEL "
       "while trying to get users",
       "CDomainController::GetGroups CORP\\DC1 NetQueryDisplayInformation ERROR_INVALID_LEVEL "
       "while trying to get groups",
       "CDomainController::GetUserGroup CORP\\DC1 NetUserGetGroups undefined error 124 while "
       "trying to get groups for alice"},
      {2351,
       "CDomainController::GetUsers CORP\\DC1 NetQueryDisplayInformation system error 2351 while "
       "trying to get users",
       "CDomainController::GetGroups CORP\\DC1 NetQueryDisplayInformation system error 2351 "
       "while trying to get groups",
       "CDomainController::GetUserGroup CORP\\DC1 NetUserGetGroups NERR_InvalidComputer while "
       "trying to get groups for alice"},
      {53,
       "CDomainController::GetUsers CORP\\DC1 NetQueryDisplayInformation system error 53 while "
       "trying to get users",
       "CDomainController::GetGroups CORP\\DC1 NetQueryDisplayInformation system error 53 while "
       "trying to get groups",
       "CDomainController::GetUserGroup CORP\\DC1 NetUserGetGroups undefined error 53 while "
       "trying to get groups for alice"},
  };
  Network({Dc("DC1", "CORP", {"alice"}, {"G1"}, {{"alice", {"G1"}}})});
  auto controller = discovery_.List().FindDomain("CORP")->Controller(0);
  OwnedBytes text;
  size_t length = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    struct Query {
      ScriptedNet::Call call;
      const std::string& report;
      std::function<bool()> run;
    } queries[] = {
        {ScriptedNet::kDisplay, c.users, [&] { return controller->GetUsers(&text, &length); }},
        {ScriptedNet::kDisplay, c.groups, [&] { return controller->GetGroups(&text, &length); }},
        {ScriptedNet::kUserGroups, c.userGroups,
         [&] { return controller->GetUserGroup("alice", &text, &length); }},
    };
    for (const auto& q : queries) {
      controller->SetConnectionLost(false);
      events_.Clear();
      net_.Script(q.call, {c.result});
      EXPECT_FALSE(q.run());
      EXPECT_EQ(events_.Events(), (std::vector<RecordedEvent>{{kEventWarning, q.report}}));
      EXPECT_TRUE(controller->ConnectionLost());
    }
  }
}

TEST_F(Directory, AnOutageIsReportedOnceAndItsEndOncePerController) {
  SimulatedController dc1 = Dc("DC1", "CORP", {"alice"}, {"G1"}, {{"alice", {"G1"}}});
  SimulatedController dc2 = Dc("DC2", "CORP", {"bob"}, {"G2"}, {{"alice", {"G9"}}});
  Network({dc1, dc2});
  const std::string usersDown =
      "CDomainController::GetUsers CORP\\DC1 NetQueryDisplayInformation ERROR_ACCESS_DENIED "
      "while trying to get users";
  struct Step {
    const char* name;
    platform::NetStatus dc1Status;  // of every DC1 call
    std::function<std::string()> request;
    std::string reply;
    std::vector<RecordedEvent> events;
  } steps[] = {
      {"refused", 5, [&] { return Users(); }, "CORP+bob", {{kEventWarning, usersDown}}},
      {"refused again", 5, [&] { return Users(); }, "CORP+bob", {}},
      {"and a third time", 5, [&] { return Users(); }, "CORP+bob", {}},
      {"another kind of query shares the outage", 5, [&] { return Groups(); }, "CORP+G2", {}},
      {"the users answer again",
       0,
       [&] { return Users(); },
       "CORP+alice",
       {{kEventInformation, "CDomainController::GetUsers Connection to Controller DC1 restored"}}},
      {"and go on answering", 0, [&] { return Users(); }, "CORP+alice", {}},
      {"a user's groups fail",
       2351,
       [&] { return UserGroups("CORP\\alice"); },
       "CORP+G9",
       {{kEventWarning,
         "CDomainController::GetUserGroup CORP\\DC1 NetUserGetGroups NERR_InvalidComputer while "
         "trying to get groups for alice"}}},
      {"the user is unknown: no report, the outage stands",
       0,
       [&] { return UserGroups("CORP\\zoe"); },
       "<false>",
       {}},
      {"a user's groups answer again",
       0,
       [&] { return UserGroups("CORP\\alice"); },
       "CORP+G1",
       {{kEventInformation,
         "CDomainController::GetUserGroups Connection to Controller DC1 restored"}}},
      {"groups answer: nothing to restore", 0, [&] { return Groups(); }, "CORP+G1", {}},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.name);
    SimulatedController now = dc1;
    now.usersStatus = now.groupsStatus = now.userGroupsStatus = s.dc1Status;
    SetNetwork({now, dc2});
    events_.Clear();
    EXPECT_EQ(s.request(), s.reply);
    EXPECT_EQ(events_.Events(), s.events);
  }
}

TEST_F(Directory, TheGroupsOfAnAccount) {
  Network(
      {Failing("DC0", "CORP", 5),
       Dc("DC1", "CORP", {}, {}, {{"alice", {"G1", "G2"}}, {"nogroups", {}}, {"a\\b", {"Odd"}}}),
       Dc("LABDC", "LAB", {}, {}, {{"alice", {"LabUsers"}}, {"erin", {"Lab"}}}),
       Dc("TESTDC", "TEST", {}, {}, {{"erin", {"Never"}}})});
  const std::string dc0Down =
      "CDomainController::GetUserGroup CORP\\DC0 NetUserGetGroups ERROR_ACCESS_DENIED while "
      "trying to get groups for ";
  struct Case {
    const char* account;
    std::string reply;
  } cases[] = {
      {"CORP\\alice", "CORP+G1+G2"},
      {"LAB\\alice", "LAB+LabUsers"},
      {"alice", "CORP+G1+G2"},
      // CORP's controllers do not know erin (2221): no event, LAB answers.
      {"erin", "LAB+Lab"},
      {"CORP\\nogroups", "CORP"},
      {"corp\\alice", "<false>"},
      {"CORP\\erin", "<false>"},
      {"NOWHERE\\alice", "<false>"},
      {"zoe", "<false>"},
      // Backslashes after the first belong to the user name.
      {"CORP\\a\\b", "CORP+Odd"},
      {"\\alice", "<false>"},
      {"CORP\\", "<false>"},
      {"\\", "<false>"},
      {"", "<false>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    EXPECT_EQ(UserGroups(c.account), c.reply);
  }
  // DC0's refusal was reported at the first request, and only then.
  EXPECT_EQ(events_.Texts(), std::vector<std::string>{dc0Down + "alice"});
  OwnedBytes text;
  size_t length = 0;
  EXPECT_FALSE(discovery_.GetUserGroups(nullptr, &text, &length));
}

TEST_F(Directory, AUserFoundInTheSecondDomainCostsNoEvent) {
  Network({Dc("DC1", "CORP", {}, {}, {{"bob", {"G1"}}}), Dc("DC2", "CORP"),
           Dc("LABDC", "LAB", {}, {}, {{"alice", {"Lab Admins", "Domain Users"}}})});
  EXPECT_EQ(UserGroups("alice"), "LAB+Lab Admins+Domain Users");
  EXPECT_EQ(events_.Events(), std::vector<RecordedEvent>{});
  EXPECT_EQ(net_.Calls(ScriptedNet::kUserGroups), 3);
}

TEST_F(Directory, ASplitGroupListIsTakenOnceAsItCame) {
  // Pages of two: the first answer holds two groups and says more follow,
  // but the call has no resume position.
  Network({Dc("DC1", "CORP", {}, {}, {{"alice", {"G1", "G2", "G3", "G4", "G5"}}})}, 2);
  EXPECT_EQ(UserGroups("CORP\\alice"), "CORP+G1+G2");
  EXPECT_EQ(net_.Calls(ScriptedNet::kUserGroups), 1);
  EXPECT_EQ(events_.Events(), std::vector<RecordedEvent>{});
}

TEST_F(Directory, AContinuationThatFailsKeepsThePagesReceived) {
  Network({Dc("DC1", "CORP", {"u1", "u2", "u3", "u4", "u5"})}, 2);
  // The second page fails: the first stands, and the failure is reported.
  net_.Script(ScriptedNet::kDisplay, {0, 53});
  EXPECT_EQ(Users(), "CORP+u1+u2");
  EXPECT_EQ(events_.Texts(),
            std::vector<std::string>{"CDomainController::GetUsers CORP\\DC1 "
                                     "NetQueryDisplayInformation system error 53 while trying "
                                     "to get users"});
  // "More data" that brings nothing is not asked again.
  events_.Clear();
  net_.Script(ScriptedNet::kDisplay, {234});
  const int before = net_.Calls(ScriptedNet::kDisplay);
  EXPECT_EQ(Users(), "CORP");
  EXPECT_EQ(net_.Calls(ScriptedNet::kDisplay), before + 1);
  EXPECT_EQ(events_.Texts(),
            std::vector<std::string>{
                "CDomainController::GetUsers Connection to Controller DC1 restored"});
}

TEST_F(Directory, LongNamesInMessagesAreCut) {
  const std::string user(300, 'u');
  Network({Failing("DC1", "CORP", 5)});
  EXPECT_EQ(UserGroups(("CORP\\" + user).c_str()), "<false>");
  ASSERT_EQ(events_.Events().size(), 1u);
  const std::string text = events_.Events()[0].text;
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text.rfind("CDomainController::GetUserGroup CORP\\DC1 NetUserGetGroups "
                       "ERROR_ACCESS_DENIED while trying to get groups for uuu",
                       0),
            0u);
}

// Whatever the request text, a user's groups answer or fail; nothing else.
TEST_F(Directory, ArbitraryAccountTextsNeverBreakTheDirectory) {
  Network({Dc("DC1", "CORP", {}, {}, {{"alice", {"G1"}}}), Failing("DC2", "LAB", 53)});
  std::mt19937 random(8);
  std::vector<std::string> texts = {std::string(100000, 'x'), std::string(100000, '\\'),
                                    "CORP\\" + std::string(100000, 'a'), "\xff\xfe\\\x80"};
  for (int i = 0; i < 200; ++i) {
    std::string text(random() % 64, '\0');
    for (char& ch : text) ch = static_cast<char>(1 + random() % 255);
    texts.push_back(text);
  }
  for (const auto& text : texts) {
    std::string reply = UserGroups(text.c_str());
    EXPECT_TRUE(reply == "<false>" || reply.rfind("CORP", 0) == 0) << reply;
  }
}

// Directory requests from many connections while the list grows.
using DirectoryConcurrency = Directory;

TEST_F(DirectoryConcurrency, RequestsWhileTheListGrows) {
  std::vector<SimulatedController> network;
  for (int i = 0; i < 20; ++i) {
    std::string n = std::to_string(i);
    network.push_back(Dc("DC" + n, "D" + n, {"user" + n}, {"group" + n}, {{"alice", {"G" + n}}}));
  }
  SetNetwork(network);
  std::vector<std::thread> clients;
  std::atomic<bool> added{false};
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      // Requests while the list grows, and a few once it is complete.
      for (int after = 0; after < 10;) {
        const bool complete = added.load();
        std::string reply = t % 2 ? Users() : UserGroups("alice");
        if (complete) {
          ++after;
          answered += reply != "<false>";
        }
      }
    });
  }
  AddAll(network);
  added.store(true);
  for (auto& c : clients) c.join();
  EXPECT_EQ(answered.load(), 4 * 10);
  // Every domain answers once the list is complete: 10 texts like D0+user0,
  // 10 like D10+user10, 19 separators.
  EXPECT_EQ(Users().size(), 8u * 10 + 10u * 10 + 2u * 19);
}

}  // namespace
}  // namespace lumisto
