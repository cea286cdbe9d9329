// The samba backend's calls against a scripted bridge: the shapes and
// results of platform/netapi.h built from the bridge's answers, the session
// level fallback, paging, and what the browser and the security policy's
// calls are made of.
#include "netapi/samba/samba_net_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/thread.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"
#include "tests/fakes/temp_dir.h"
#include "tests/netapi/scripted_bridge.h"

namespace lumisto {
namespace {

using nlohmann::json;
using namespace platform;

class SambaNetApiTest : public ::testing::Test {
 protected:
  netapi::SambaNetApi& Net() {
    if (!net_) {
      netapi::SambaSettings settings;
      settings.bridge = bridge_.Settings();
      settings.accountDomain = "CORP";
      settings.localHostName = "agent1";
      net_ = std::make_unique<netapi::SambaNetApi>(launcher_, threads_, events_, settings);
    }
    return *net_;
  }

  struct Sessions {
    NetStatus status;
    std::vector<std::pair<std::string, std::string>> entries;  // client, user
  };
  Sessions SessionsOf(const std::string& server) {
    std::vector<Session> sessions;
    uint32_t resume = 0;
    Sessions s;
    s.status = Net().NetSessionEnum(server, &resume, &sessions);
    for (const auto& session : sessions) s.entries.emplace_back(session.client, session.user);
    return s;
  }
  // The levels the bridge was asked for sessions of `server`, in order.
  std::vector<int> LevelsAsked(const std::string& server) {
    std::vector<int> levels;
    for (const auto& r : bridge_.Requests("sessions"))
      if (r["server"] == server) levels.push_back(r["level"].get<int>());
    return levels;
  }

  struct Servers {
    NetStatus status;
    std::vector<std::pair<std::string, uint32_t>> entries;  // name, type
  };
  Servers ServersOf(uint32_t type, const std::string& domain) {
    std::vector<Server> servers;
    uint32_t resume = 0;
    Servers s;
    s.status = Net().NetServerEnum(type, domain, &resume, &servers);
    for (const auto& server : servers) s.entries.emplace_back(server.name, server.type);
    return s;
  }

  // The domain CORP with controllers dc1 (the PDC) and dc2, whose trusts dc1
  // cannot tell (it does not answer) and dc2 can.
  void CorpTrustingLab() {
    bridge_.Rule({{"op", "locate"}, {"domain", "CORP"}},
                 {{"status", 0},
                  {"dns", "corp.example"},
                  {"netbios", "CORP"},
                  {"controllers",
                   {{{"name", "dc1.corp.example"}, {"pdc", true}},
                    {{"name", "dc2.corp.example"}, {"pdc", false}}}}});
    bridge_.Rule({{"op", "trusts"}, {"server", "dc1.corp.example"}}, {{"status", 53}});
    bridge_.Rule({{"op", "trusts"}, {"server", "dc2.corp.example"}, {"resume", 0}},
                 {{"status", 0},
                  {"resume", 7},
                  {"domains",
                   {{{"netbios", "LAB"}, {"dns", "lab.example"}, {"direction", 2}},
                    {{"netbios", "PARTNER"}, {"dns", "partner.example"}, {"direction", 1}}}}});
    bridge_.Rule({{"op", "trusts"}, {"server", "dc2.corp.example"}, {"resume", 7}},
                 {{"status", 0},
                  {"resume", 8},
                  {"domains", {{{"netbios", "TEST"}, {"dns", "test.example"}, {"direction", 3}}}}});
    bridge_.Rule({{"op", "trusts"}, {"server", "dc2.corp.example"}},
                 {{"status", 0}, {"resume", 9}, {"domains", json::array()}});
    bridge_.Rule({{"op", "locate"}, {"domain", "LAB"}, {"dns", "lab.example"}},
                 {{"status", 0},
                  {"dns", "lab.example"},
                  {"netbios", ""},
                  {"controllers", {{{"name", "labdc.lab.example"}, {"pdc", false}}}}});
    bridge_.Rule({{"op", "locate"}}, {{"status", 6118}, {"error", "no controller found"}});
  }

  testing::TempDir dir_;
  testing::ScriptedBridge bridge_{dir_};
  testing::RecordingEventSink events_;
  platform::ProcessLauncher& launcher_ = *testing::RealSystem().launcher;
  platform::ThreadStarter& threads_ = *testing::RealSystem().threads;
  std::unique_ptr<netapi::SambaNetApi> net_;
};

TEST_F(SambaNetApiTest, SessionsAreAskedAtTheFirstLevelTheControllerServesAndKeepItsNames) {
  // As Windows, dc2: 502 answers.
  bridge_.Rule({{"op", "sessions"}, {"server", "dc2"}},
               {{"status", 0}, {"sessions", {{{"client", "\\\\10.0.0.7"}, {"user", "carol"}}}}});
  // As Samba, dc1 (by any name): 502 and 10 are invalid levels, 1 answers
  // with "DOMAIN\user".
  bridge_.Rule({{"op", "sessions"}, {"level", 502}}, {{"status", 124}});
  bridge_.Rule({{"op", "sessions"}, {"level", 10}}, {{"status", 124}});
  bridge_.Rule({{"op", "sessions"}, {"level", 1}},
               {{"status", 0},
                {"resume", 0},
                {"sessions",
                 {{{"client", "127.0.0.21"}, {"user", "CORP\\alice"}},
                  {{"client", "\\\\WS2"}, {"user", "bob"}},
                  {{"client", ""}, {"user", ""}}}}});

  const std::vector<std::pair<std::string, std::string>> dc1 = {
      {"127.0.0.21", "alice"}, {"WS2", "bob"}, {"", ""}};
  Sessions first = SessionsOf("dc1");
  EXPECT_EQ(first.status, kNerrSuccess);
  EXPECT_EQ(first.entries, dc1);
  Sessions second = SessionsOf("\\\\DC1");
  EXPECT_EQ(second.entries, dc1);
  // The level that answered is kept for the controller, whatever the case
  // and backslashes of its name; another controller starts at 502.
  EXPECT_EQ(LevelsAsked("dc1"), (std::vector<int>{502, 10, 1}));
  EXPECT_EQ(LevelsAsked("DC1"), (std::vector<int>{1}));
  Sessions other = SessionsOf("dc2");
  EXPECT_EQ(other.entries,
            (std::vector<std::pair<std::string, std::string>>{{"10.0.0.7", "carol"}}));
  EXPECT_EQ(LevelsAsked("dc2"), (std::vector<int>{502}));
}

TEST_F(SambaNetApiTest, SessionFailuresAreTheControllersResults) {
  bridge_.Rule({{"op", "sessions"}, {"server", "oldlevels"}}, {{"status", 124}});
  bridge_.Rule({{"op", "sessions"}, {"server", "refusing"}}, {{"status", 5}});
  bridge_.Rule({{"op", "sessions"}, {"server", "garbled"}},
               {{"status", 0}, {"sessions", "not a list"}});
  bridge_.Rule({{"op", "sessions"}, {"server", "silent"}}, {{"status", 0}}, "silent");
  netapi::SambaSettings settings;
  settings.bridge = bridge_.Settings(/*timeoutMs=*/500);
  settings.accountDomain = "CORP";
  net_ = std::make_unique<netapi::SambaNetApi>(launcher_, threads_, events_, settings);

  struct Case {
    const char* server;
    NetStatus status;
  } cases[] = {
      {"oldlevels", kErrorInvalidLevel},  // every level tried, none kept
      {"refusing", kErrorAccessDenied},  {"unknown", kErrorBadNetpath},  // the bridge's own 53
      {"silent", kErrorBadNetpath},                                      // no answer in time
      {"garbled", kNerrSuccess},  // members of the wrong type read as empty
  };
  for (const auto& c : cases) {
    Sessions s = SessionsOf(c.server);
    EXPECT_EQ(s.status, c.status) << c.server;
    EXPECT_TRUE(s.entries.empty()) << c.server;
  }
  SessionsOf("oldlevels");
  EXPECT_EQ(LevelsAsked("oldlevels"), (std::vector<int>{502, 10, 1, 502, 10, 1}));
}

TEST_F(SambaNetApiTest, UsersAndGroupsPageAsFullPagesSay) {
  json page1 = {{{"name", "alice"}, {"next", 1}}, {{"name", "bob"}, {"next", 2}}};
  json page2 = {{{"name", "carol"}, {"next", 3}}};
  bridge_.Rule({{"op", "users"}, {"server", "dc1"}, {"index", 0}},
               {{"status", 0}, {"entries", page1}});
  bridge_.Rule({{"op", "users"}, {"server", "dc1"}, {"index", 2}},
               {{"status", 0}, {"entries", page2}});
  bridge_.Rule({{"op", "groups"}, {"server", "dc1"}}, {{"status", 0}, {"entries", json::array()}});
  bridge_.Rule({{"op", "groups"}, {"server", "dc2"}}, {{"status", 5}});

  struct Page {
    const char* server;
    DisplayKind kind;
    uint32_t index;
    NetStatus status;
    std::vector<std::pair<std::string, uint32_t>> entries;  // name, next index
  } pages[] = {
      {"\\\\dc1", DisplayKind::kUsers, 0, kErrorMoreData, {{"alice", 1}, {"bob", 2}}},
      {"\\\\dc1", DisplayKind::kUsers, 2, kNerrSuccess, {{"carol", 3}}},
      {"\\\\dc1", DisplayKind::kGroups, 0, kNerrSuccess, {}},
      {"\\\\dc2", DisplayKind::kGroups, 0, kErrorAccessDenied, {}},
  };
  for (const auto& p : pages) {
    std::vector<DisplayEntry> page;
    NetStatus status = Net().NetQueryDisplayInformation(p.server, p.kind, p.index, 2, &page);
    EXPECT_EQ(status, p.status) << p.server << " " << p.index;
    std::vector<std::pair<std::string, uint32_t>> entries;
    for (const auto& e : page) entries.emplace_back(e.name, e.nextIndex);
    EXPECT_EQ(entries, p.entries) << p.server << " " << p.index;
  }
  // The bridge was asked for as many entries as the caller asked, and the
  // server without its backslashes.
  auto asked = bridge_.Requests("users");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["count"], 2);
  EXPECT_EQ(asked[0]["server"], "dc1");
}

TEST_F(SambaNetApiTest, AUsersGroupsComeWholeAndAnUnknownUserIsNotFound) {
  bridge_.Rule({{"op", "userGroups"}, {"user", "alice"}},
               {{"status", 0}, {"groups", {"Domain Users", "Finance"}}});
  bridge_.Rule({{"op", "userGroups"}, {"user", "carol"}},
               {{"status", 0}, {"groups", json::array()}});
  // The bridge's texts are UTF-8, as the interface's: passed as they are.
  bridge_.Rule({{"op", "userGroups"}, {"user", "山田"}},
               {{"status", 0}, {"groups", {"Ventes Réseau", "営業"}}});
  bridge_.Rule({{"op", "userGroups"}}, {{"status", 2221}, {"error", "none mapped"}});
  struct Case {
    const char* user;
    NetStatus status;
    std::vector<std::string> groups;
  } cases[] = {
      {"alice", kNerrSuccess, {"Domain Users", "Finance"}},
      {"carol", kNerrSuccess, {}},
      {"山田", kNerrSuccess, {"Ventes Réseau", "営業"}},
      {"nobody", kNerrUserNotFound, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> groups;
    EXPECT_EQ(Net().NetUserGetGroups("\\\\dc1", c.user, &groups), c.status);
    EXPECT_EQ(groups, c.groups) << c.user;
  }
}

TEST_F(SambaNetApiTest, TheLocalPolicyIsTheAccountDomainsWithItsOutgoingTrusts) {
  CorpTrustingLab();
  LsaHandle policy = 0;
  ASSERT_EQ(Net().LsaOpenPolicy("AGENT1", &policy), kStatusSuccess);
  uint32_t context = 0;
  std::vector<std::string> names;
  ASSERT_EQ(Net().LsaEnumerateTrustedDomains(policy, &context, &names), kStatusSuccess);
  // Its own domain first, then those it trusts (not PARTNER, which only
  // trusts it), from the controller that answered, over both pages.
  EXPECT_EQ(names, (std::vector<std::string>{"CORP", "LAB", "TEST"}));
  EXPECT_EQ(Net().LsaEnumerateTrustedDomains(policy, &context, &names), kStatusNoMoreEntries);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(Net().LsaClose(policy), kStatusSuccess);
  EXPECT_EQ(Net().LsaClose(policy), kStatusInvalidHandle);

  // A trusted domain's controllers are found under the DNS name its trust
  // gave; with one controller, not the PDC, it is a backup controller.
  Servers lab = ServersOf(kSvTypeDomainCtrl | kSvTypeDomainBakCtrl, "LAB");
  EXPECT_EQ(lab.status, kNerrSuccess);
  EXPECT_EQ(lab.entries,
            (std::vector<std::pair<std::string, uint32_t>>{{"labdc.lab.example", 16}}));
}

TEST_F(SambaNetApiTest, TheBrowsersQuestionsAreAnsweredFromControllersAndTrusts) {
  CorpTrustingLab();
  using Entries = std::vector<std::pair<std::string, uint32_t>>;
  Servers corp = ServersOf(kSvTypeDomainCtrl | kSvTypeDomainBakCtrl, "CORP");
  EXPECT_EQ(corp.status, kNerrSuccess);
  EXPECT_EQ(corp.entries, (Entries{{"dc1.corp.example", 8}, {"dc2.corp.example", 16}}));
  Servers domains = ServersOf(kSvTypeDomainEnum, "");
  EXPECT_EQ(domains.status, kNerrSuccess);
  EXPECT_EQ(domains.entries, (Entries{{"CORP", kSvTypeDomainEnum},
                                      {"LAB", kSvTypeDomainEnum},
                                      {"TEST", kSvTypeDomainEnum}}));
  EXPECT_EQ(ServersOf(kSvTypeDomainCtrl | kSvTypeDomainBakCtrl, "NOWHERE").status,
            kErrorNoBrowserServersFound);
  // LAB's controller does not answer: the domains LAB knows cannot be told.
  EXPECT_EQ(ServersOf(kSvTypeDomainEnum, "LAB").status, kErrorBadNetpath);
}

TEST_F(SambaNetApiTest, APolicyWhoseDomainCannotBeFoundDoesNotOpen) {
  bridge_.Rule({{"op", "locate"}}, {{"status", 6118}});
  LsaHandle policy = 7;
  EXPECT_EQ(Net().LsaOpenPolicy("", &policy), kStatusRpcServerUnavailable);
  EXPECT_EQ(policy, 0u);
  uint32_t context = 0;
  std::vector<std::string> names;
  EXPECT_EQ(Net().LsaEnumerateTrustedDomains(policy, &context, &names), kStatusInvalidHandle);
}

}  // namespace
}  // namespace lumisto
