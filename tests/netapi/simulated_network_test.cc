#include "netapi/simulated/simulated_network.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "netapi/no_network.h"
#include "tests/fakes/fake_file_system.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto::netapi {
namespace {

using namespace platform;

using testing::RecordingEventSink;

// What one call answered.
struct Answer {
  NetStatus status;
  std::vector<std::string> names;
  uint32_t resume = 0;
};

Answer Sessions(NetApi& net, const std::string& server, uint32_t resume = 0) {
  std::vector<Session> sessions{{"left", "over"}};
  Answer a;
  a.status = net.NetSessionEnum(server, &resume, &sessions);
  for (const auto& s : sessions) a.names.push_back(s.user + "@" + s.client);
  a.resume = resume;
  return a;
}

Answer Servers(NetApi& net, uint32_t type, const std::string& domain, uint32_t resume = 0) {
  std::vector<Server> servers;
  Answer a;
  a.status = net.NetServerEnum(type, domain, &resume, &servers);
  for (const auto& s : servers) a.names.push_back(s.name + "/" + std::to_string(s.type));
  a.resume = resume;
  return a;
}

Answer Display(NetApi& net, const std::string& server, DisplayKind kind, uint32_t index,
               uint32_t requested = 1000) {
  std::vector<DisplayEntry> entries;
  Answer a;
  a.status = net.NetQueryDisplayInformation(server, kind, index, requested, &entries);
  for (const auto& e : entries) {
    a.names.push_back(e.name);
    a.resume = e.nextIndex;
  }
  return a;
}

Answer UserGroups(NetApi& net, const std::string& server, const std::string& user) {
  std::vector<std::string> groups;
  Answer a;
  a.status = net.NetUserGetGroups(server, user, &groups);
  a.names = groups;
  return a;
}

Answer Trusted(NetApi& net, LsaHandle policy, uint32_t* context) {
  std::vector<std::string> names;
  Answer a;
  a.status = net.LsaEnumerateTrustedDomains(policy, context, &names);
  a.names = names;
  return a;
}

constexpr DisplayKind kUsers = DisplayKind::kUsers;
constexpr DisplayKind kGroups = DisplayKind::kGroups;

using Names = std::vector<std::string>;

const char* kExample = R"({
  "trustedDomains": { "names": ["CORP", "LAB", "TEST"] },
  "browser": {
    "domains": ["CORP"],
    "domainsKnownBy": { "CORP": ["LAB"] },
    "statusFor": { "LAB": 6118 }
  },
  "controllers": [
    { "name": "DC1", "domain": "CORP",
      "sessions": [ { "user": "alice", "client": "WS1" }, { "user": "bob", "client": "WS2" },
                    { "user": "alice", "client": "WS3" }, { "client": "WS4" } ],
      "users": ["alice", "bob", "carol"], "groups": ["G1", "G2"],
      "memberOf": { "alice": ["G1", "G2"], "bob": [] } },
    { "name": "DC2", "domain": "CORP", "type": 16, "sessionStatus": 5, "usersStatus": 124,
      "userGroupsStatus": 5, "memberOf": { "alice": ["G1"] } },
    { "name": "DC3", "domain": "TEST", "type": 0 }
  ]
})";

class SimulatedNetworkTest : public ::testing::Test {
 protected:
  // One file per test: ctest runs the tests of this suite side by side.
  std::string path_ = ::testing::TempDir() + "lumisto_simnet_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
  RecordingEventSink events_;

  // Replaces the file as a whole, as an administrator's editor or a test
  // should, so that no half-written file is ever read.
  void Write(const std::string& text) {
    std::string temp = path_ + ".tmp";
    std::ofstream(temp, std::ios::binary) << text;
    // std::filesystem's rename replaces an existing file on every system
    // (the C library's does not on Windows).
    std::error_code error;
    std::filesystem::rename(temp, path_, error);
    ASSERT_FALSE(error) << error.message();
  }
  void TearDown() override { std::remove(path_.c_str()); }
};

// A simulated network without a file answers as the backend of no network
// does: as when nothing answers.
template <typename Net>
void ExpectNothingAnswers(Net& net) {
  Answer sessions = Sessions(net, "DC1");
  EXPECT_EQ(sessions.status, kErrorBadNetpath);
  EXPECT_TRUE(sessions.names.empty());
  EXPECT_EQ(Servers(net, kSvTypeDomainEnum, "").status, kErrorNoBrowserServersFound);
  EXPECT_EQ(Servers(net, kSvTypeDomainCtrl, "CORP").status, kErrorNoBrowserServersFound);
  EXPECT_EQ(Display(net, "\\\\DC1", kUsers, 0).status, kErrorBadNetpath);
  EXPECT_EQ(UserGroups(net, "\\\\DC1", "alice").status, kErrorBadNetpath);
  LsaHandle policy = 7;
  EXPECT_EQ(net.LsaOpenPolicy("", &policy), kStatusRpcServerUnavailable);
  EXPECT_EQ(policy, 0u);
  uint32_t context = 0;
  EXPECT_EQ(Trusted(net, 0, &context).status, kStatusInvalidHandle);
}

TEST_F(SimulatedNetworkTest, WithoutAFileEveryCallFailsAsWhenNothingAnswers) {
  SimulatedNetApi simulated("", *testing::RealSystem().files, events_);
  ExpectNothingAnswers(simulated);
  EXPECT_TRUE(events_.Events().empty());
  NoNetApi none;
  ExpectNothingAnswers(none);
}

TEST_F(SimulatedNetworkTest, SessionsOfAController) {
  Write(kExample);
  SimulatedNetApi net(path_, *testing::RealSystem().files, events_);
  Answer a = Sessions(net, "DC1");
  EXPECT_EQ(a.status, kNerrSuccess);
  EXPECT_EQ(a.names, (Names{"alice@WS1", "bob@WS2", "alice@WS3", "@WS4"}));
  EXPECT_EQ(Sessions(net, "\\\\DC1").names.size(), 4u);  // backslashes allowed
  EXPECT_EQ(Sessions(net, "DC2").status, kErrorAccessDenied);
  EXPECT_EQ(Sessions(net, "DC3").status, kNerrSuccess);
  EXPECT_EQ(Sessions(net, "dc1").status, kErrorBadNetpath);  // exact names
  EXPECT_EQ(Sessions(net, "NODC").status, kErrorBadNetpath);
  EXPECT_TRUE(Sessions(net, "NODC").names.empty());  // nothing left of what was there
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(SimulatedNetworkTest, PageSizeSplitsEveryEnumeration) {
  std::string doc = kExample;
  doc.insert(1, "\"pageSize\": 3,");
  Write(doc);
  SimulatedNetApi net(path_, *testing::RealSystem().files, events_);

  Answer first = Sessions(net, "DC1");
  EXPECT_EQ(first.status, kErrorMoreData);
  EXPECT_EQ(first.names, (Names{"alice@WS1", "bob@WS2", "alice@WS3"}));
  Answer second = Sessions(net, "DC1", first.resume);
  EXPECT_EQ(second.status, kNerrSuccess);
  EXPECT_EQ(second.names, (Names{"@WS4"}));
  EXPECT_EQ(second.resume, 0u);

  Answer users = Display(net, "\\\\DC1", kUsers, 0);
  EXPECT_EQ(users.status, kNerrSuccess);  // three users fit a page of three
  EXPECT_EQ(users.names, (Names{"alice", "bob", "carol"}));
  // The caller asks for fewer than a page.
  Answer asked = Display(net, "\\\\DC1", kUsers, 0, 2);
  EXPECT_EQ(asked.status, kErrorMoreData);
  EXPECT_EQ(asked.names, (Names{"alice", "bob"}));
  Answer rest = Display(net, "\\\\DC1", kUsers, asked.resume);
  EXPECT_EQ(rest.status, kNerrSuccess);
  EXPECT_EQ(rest.names, (Names{"carol"}));

  // The trusted domains: three names a call, then no more.
  LsaHandle policy = 0;
  ASSERT_EQ(net.LsaOpenPolicy("", &policy), kStatusSuccess);
  uint32_t context = 0;
  Answer t1 = Trusted(net, policy, &context);
  EXPECT_EQ(t1.status, kStatusSuccess);
  EXPECT_EQ(t1.names, (Names{"CORP", "LAB", "TEST"}));
  EXPECT_EQ(Trusted(net, policy, &context).status, kStatusNoMoreEntries);
  EXPECT_EQ(net.LsaClose(policy), kStatusSuccess);
}

TEST_F(SimulatedNetworkTest, PagedTrustedDomainsAndGroups) {
  Write(R"({"pageSize": 2, "trustedDomains": {"names": ["A", "B", "C"]},
            "controllers": [{"name": "DC1", "memberOf": {"u": ["G1", "G2", "G3"]}}]})");
  SimulatedNetApi net(path_, *testing::RealSystem().files, events_);
  LsaHandle policy = 0;
  ASSERT_EQ(net.LsaOpenPolicy("", &policy), kStatusSuccess);
  uint32_t context = 0;
  Answer t1 = Trusted(net, policy, &context);
  EXPECT_EQ(t1.status, kStatusMoreEntries);
  EXPECT_EQ(t1.names, (Names{"A", "B"}));
  Answer t2 = Trusted(net, policy, &context);
  EXPECT_EQ(t2.status, kStatusSuccess);
  EXPECT_EQ(t2.names, (Names{"C"}));
  Answer t3 = Trusted(net, policy, &context);
  EXPECT_EQ(t3.status, kStatusNoMoreEntries);
  EXPECT_TRUE(t3.names.empty());
  EXPECT_EQ(net.LsaClose(policy), kStatusSuccess);
  EXPECT_EQ(net.LsaClose(policy), kStatusInvalidHandle);
  context = 0;
  EXPECT_EQ(Trusted(net, policy, &context).status, kStatusInvalidHandle);

  // No resume position: the split answer begins with the first group each time.
  for (int call = 0; call < 2; ++call) {
    Answer g = UserGroups(net, "\\\\DC1", "u");
    EXPECT_EQ(g.status, kErrorMoreData);
    EXPECT_EQ(g.names, (Names{"G1", "G2"}));
  }
}

TEST_F(SimulatedNetworkTest, Browser) {
  Write(kExample);
  SimulatedNetApi net(path_, *testing::RealSystem().files, events_);
  EXPECT_EQ(Servers(net, kSvTypeDomainEnum, "").names, (Names{"CORP/2147483648"}));
  EXPECT_EQ(Servers(net, kSvTypeDomainEnum, "CORP").names, (Names{"LAB/2147483648"}));
  EXPECT_EQ(Servers(net, kSvTypeDomainEnum, "TEST").status, kNerrSuccess);
  EXPECT_TRUE(Servers(net, kSvTypeDomainEnum, "TEST").names.empty());
  EXPECT_EQ(Servers(net, kSvTypeDomainEnum, "LAB").status, kErrorNoBrowserServersFound);
  const uint32_t dcs = kSvTypeDomainCtrl | kSvTypeDomainBakCtrl;
  EXPECT_EQ(Servers(net, dcs, "CORP").names, (Names{"DC1/8", "DC2/16"}));
  EXPECT_EQ(Servers(net, dcs, "TEST").names, (Names{"DC3/0"}));
  EXPECT_EQ(Servers(net, dcs, "LAB").status, kErrorNoBrowserServersFound);
  EXPECT_TRUE(Servers(net, dcs, "NONE").names.empty());
}

TEST_F(SimulatedNetworkTest, DirectoryCalls) {
  Write(kExample);
  SimulatedNetApi net(path_, *testing::RealSystem().files, events_);
  EXPECT_EQ(Display(net, "\\\\DC1", kUsers, 0).names, (Names{"alice", "bob", "carol"}));
  EXPECT_EQ(Display(net, "\\\\DC1", kGroups, 0).names, (Names{"G1", "G2"}));
  EXPECT_EQ(Display(net, "\\\\DC1", kGroups, 1).names, (Names{"G2"}));
  EXPECT_EQ(Display(net, "\\\\DC2", kUsers, 0).status, kErrorInvalidLevel);  // usersStatus 124
  EXPECT_EQ(Display(net, "\\\\DC2", kGroups, 0).status, kNerrSuccess);
  EXPECT_EQ(Display(net, "\\\\DC9", kUsers, 0).status, kErrorBadNetpath);

  EXPECT_EQ(UserGroups(net, "\\\\DC1", "alice").names, (Names{"G1", "G2"}));
  Answer none = UserGroups(net, "\\\\DC1", "bob");
  EXPECT_EQ(none.status, kNerrSuccess);
  EXPECT_TRUE(none.names.empty());
  EXPECT_EQ(UserGroups(net, "\\\\DC1", "carol").status, kNerrUserNotFound);
  // A status wins over what memberOf says.
  EXPECT_EQ(UserGroups(net, "\\\\DC2", "alice").status, kErrorAccessDenied);
  EXPECT_EQ(UserGroups(net, "\\\\DC9", "alice").status, kErrorBadNetpath);
}

TEST_F(SimulatedNetworkTest, PolicyStatuses) {
  Write(R"({"openPolicyStatus": -1073741790})");
  SimulatedNetApi net(path_, *testing::RealSystem().files, events_);
  LsaHandle policy = 0;
  EXPECT_EQ(net.LsaOpenPolicy("", &policy), 0xC0000022u);
  Write(R"({"trustedDomains": {"status": 3221225506, "names": ["A"]}})");
  ASSERT_EQ(net.LsaOpenPolicy("", &policy), kStatusSuccess);
  uint32_t context = 0;
  EXPECT_EQ(Trusted(net, policy, &context).status, 0xC0000022u);
  Write(R"({})");
  EXPECT_EQ(Trusted(net, policy, &context).status, kStatusNoMoreEntries);
  net.LsaClose(policy);
}

TEST_F(SimulatedNetworkTest, FollowsTheFileAndReportsEachBadVersionOnce) {
  SimulatedNetApi net(path_, *testing::RealSystem().files, events_);
  const std::string warningStart = "Simulated network file " + path_ + " unreadable: ";

  // Missing: reported once, however many calls.
  EXPECT_EQ(Sessions(net, "DC1").status, kErrorBadNetpath);
  EXPECT_EQ(Sessions(net, "DC1").status, kErrorBadNetpath);
  ASSERT_EQ(events_.Events().size(), 1u);
  EXPECT_EQ(events_.Events()[0].type, 2);
  // Then the system's own words for a missing file.
  EXPECT_EQ(events_.Events()[0].text.rfind(warningStart, 0), 0u) << events_.Events()[0].text;
  EXPECT_GT(events_.Events()[0].text.size(), warningStart.size());

  Write(R"({"controllers": [{"name": "DC1", "sessions": [{"user": "a", "client": "W"}]}]})");
  EXPECT_EQ(Sessions(net, "DC1").names, (Names{"a@W"}));
  Write(R"({"controllers": [{"name": "DC1", "sessions": []}]})");
  EXPECT_TRUE(Sessions(net, "DC1").names.empty());

  Write("{ not json");
  EXPECT_EQ(Sessions(net, "DC1").status, kErrorBadNetpath);
  EXPECT_EQ(Servers(net, kSvTypeDomainEnum, "").status, kErrorNoBrowserServersFound);
  ASSERT_EQ(events_.Events().size(), 2u);
  EXPECT_EQ(events_.Events()[1].text.rfind(warningStart, 0), 0u) << events_.Events()[1].text;

  Write(R"({"controllers": {"name": "DC1"}})");  // changed, still bad: reported again
  EXPECT_EQ(Sessions(net, "DC1").status, kErrorBadNetpath);
  ASSERT_EQ(events_.Events().size(), 3u);
  EXPECT_EQ(events_.Events()[2].text, warningStart + "controllers must be an array");

  Write(R"({"controllers": [{"name": "DC1", "sessions": [{"user": "b", "client": "X"}]}]})");
  EXPECT_EQ(Sessions(net, "DC1").names, (Names{"b@X"}));
  EXPECT_EQ(events_.Events().size(), 3u);
}

TEST(SimulatedNetworkParse, MembersOfTheWrongTypeAreRefused) {
  struct Case {
    const char* doc;
    const char* reason;  // empty: accepted
  } cases[] = {
      {"{}", ""},
      {R"({"controllers": null, "browser": null})", ""},
      {"[]", "the document must be an object"},
      {R"({"pageSize": -1})", "pageSize must be an integer of 0 or more"},
      {R"({"pageSize": 1.5})", "pageSize must be an integer of 0 or more"},
      {R"({"openPolicyStatus": "x"})", "openPolicyStatus must be an integer"},
      {R"({"openPolicyStatus": 4294967296})", "openPolicyStatus is out of range"},
      {R"({"trustedDomains": []})", "trustedDomains must be an object"},
      {R"({"trustedDomains": {"names": ["A", 1]}})", "trustedDomains.names[1] must be a string"},
      {R"({"browser": {"statusFor": {"LAB": "6118"}}})",
       "browser.statusFor.LAB must be an integer"},
      {R"({"browser": {"domainsKnownBy": {"CORP": "LAB"}}})",
       "browser.domainsKnownBy.CORP must be an array of strings"},
      {R"({"controllers": [{"name": 5}]})", "controllers[0].name must be a string"},
      {R"({"controllers": [{}, {"sessions": [{"user": ["a"]}]}]})",
       "controllers[1].sessions[0].user must be a string"},
      {R"({"controllers": [{"sessions": ["alice"]}]})",
       "controllers[0].sessions[0] must be an object"},
      {R"({"controllers": [{"memberOf": {"a": [1]}}]})",
       "controllers[0].memberOf.a[0] must be a string"},
      {R"({"controllers": [{"type": 1e3}]})", "controllers[0].type must be an integer"},
  };
  for (const auto& c : cases) {
    SimulatedNetwork network;
    std::string error;
    bool ok = ParseSimulatedNetwork(c.doc, &network, &error);
    EXPECT_EQ(ok, *c.reason == '\0') << c.doc;
    if (!ok) {
      EXPECT_EQ(error, c.reason) << c.doc;
    }
  }
  SimulatedNetwork network;
  std::string error;
  EXPECT_FALSE(ParseSimulatedNetwork("{\"a\": \"\xff\"}", &network, &error));  // not UTF-8
  EXPECT_FALSE(error.empty());
}

// The file as another process changes it between a read and what the reader
// does next.
class SimulatedNetworkFileChangesTest : public ::testing::Test {
 protected:
  static constexpr const char* kPath = "/simulated/network.json";
  static std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  // A network whose controller DC1 has one session, of `user` at W.
  static std::vector<uint8_t> SessionOf(const std::string& user) {
    return Bytes(R"({"controllers": [{"name": "DC1", "sessions": [{"user": ")" + user +
                 R"(", "client": "W"}]}]})");
  }
  testing::FakeFileSystem files_;
  RecordingEventSink events_;
};

// However soon the file is replaced after each read, a call answers from the
// version it read, and the next call from the one that replaced it.
TEST_F(SimulatedNetworkFileChangesTest, ReplacedRightAfterEveryRead) {
  int reads = 0;
  files_.afterRead = [&](const std::string& path) {
    ++reads;
    files_.Put(path, SessionOf(reads % 2 ? "b" : "a"));
  };
  files_.Put(kPath, SessionOf("a"));
  SimulatedNetApi net(kPath, files_, events_);
  EXPECT_EQ(Sessions(net, "DC1").names, (Names{"a@W"}));
  EXPECT_EQ(Sessions(net, "DC1").names, (Names{"b@W"}));
  EXPECT_EQ(Sessions(net, "DC1").names, (Names{"a@W"}));
  EXPECT_EQ(reads, 3);
  EXPECT_TRUE(events_.Events().empty());
}

// A file written in place while it was read may be half written: it is read
// again, never taken nor reported. One that keeps changing leaves the call
// without a network, reported never.
TEST_F(SimulatedNetworkFileChangesTest, WrittenInPlaceWhileRead) {
  const std::vector<uint8_t> whole = SessionOf("a");
  files_.Put(kPath, std::vector<uint8_t>(whole.begin(), whole.begin() + 20));
  bool written = false;
  files_.afterRead = [&](const std::string& path) {
    if (!written) files_.Overwrite(path, whole);
    written = true;
  };
  SimulatedNetApi net(kPath, files_, events_);
  EXPECT_EQ(Sessions(net, "DC1").names, (Names{"a@W"}));

  files_.Overwrite(kPath, SessionOf("b"));
  int writes = 0;
  files_.afterRead = [&](const std::string& path) {
    ++writes;
    files_.Overwrite(path, SessionOf(writes % 2 ? "bb" : "b"));
  };
  EXPECT_EQ(Sessions(net, "DC1").status, kErrorBadNetpath);
  EXPECT_EQ(writes, 3);
  files_.afterRead = nullptr;
  EXPECT_EQ(Sessions(net, "DC1").names, (Names{"bb@W"}));
  EXPECT_TRUE(events_.Events().empty());
}

// Many callers while the file is replaced under them: every call answers
// from one whole version of the file.
using SimulatedNetworkConcurrency = SimulatedNetworkTest;
TEST_F(SimulatedNetworkConcurrency, CallsWhileTheFileChanges) {
  auto version = [](int n) {
    std::string sessions;
    for (int i = 0; i < n; ++i)
      sessions +=
          std::string(i ? "," : "") + R"({"user": "u", "client": "W)" + std::to_string(i) + "\"}";
    return R"({"controllers": [{"name": "DC1", "sessions": [)" + sessions + "]}]}";
  };
  Write(version(1));
  SimulatedNetApi net(path_, *testing::RealSystem().files, events_);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      while (!stop) {
        Answer a = Sessions(net, "DC1");
        if (a.status != kNerrSuccess || (a.names.size() != 1 && a.names.size() != 5)) ++bad;
      }
    });
  }
  for (int i = 0; i < 50; ++i) Write(version(i % 2 ? 5 : 1));
  stop = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(events_.Events().empty());
}

}  // namespace
}  // namespace lumisto::netapi
