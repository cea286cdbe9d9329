#include "domains/session_poll.h"

#include "tests/domains/domains_fixture.h"

namespace lumisto {
namespace {

using platform::kErrorAccessDenied;
using platform::kErrorBadNetpath;
using testing::Queued;
using testing::RecordedEvent;

class SessionPollTest : public testing::DomainsFixture {
 protected:
  // The controller DC1 of CORP, in the list, without a polling thread.
  std::shared_ptr<CDomainController> Dc1() {
    if (!list_.FindDomain("CORP")) list_.AddController("CORP", "DC1", true);
    return list_.FindDomain("CORP")->FindController("DC1");
  }
  void Poll() { EXPECT_TRUE(ControllerSessionEnum(*Dc1())); }
};

TEST_F(SessionPollTest, FirstPollQueuesEverySessionLaterPollsOnlyNewOnes) {
  SetNetwork({Controller("DC1", "CORP", {{"alice", "PC1"}, {"bob", "PC2"}})});
  Poll();
  EXPECT_EQ(TakeQueued(), (Queued{{"CORP\\alice", "PC1"}, {"CORP\\bob", "PC2"}}));
  Poll();
  EXPECT_EQ(TakeQueued(), Queued{});

  // bob closed and reopened between polls looks the same: not queued again.
  // carol is new; alice gone.
  SetNetwork({Controller("DC1", "CORP", {{"bob", "PC2"}, {"carol", "PC3"}})});
  Poll();
  EXPECT_EQ(TakeQueued(), (Queued{{"CORP\\carol", "PC3"}}));
  // alice, absent from one poll and back at the next, is queued again.
  SetNetwork({Controller("DC1", "CORP", {{"alice", "PC1"}, {"carol", "PC3"}})});
  Poll();
  EXPECT_EQ(TakeQueued(), (Queued{{"CORP\\alice", "PC1"}}));
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(SessionPollTest, PassedOverSessions) {
  ASSERT_TRUE(ignore_.Add("ignored", "PC9"));
  struct Case {
    const char* label;
    bool dolIgnore;
    std::string user, client;
    Queued queued;  // at the first poll; passed-over sessions never enter the snapshot
  } cases[] = {
      {"computer account", true, "PC3$", "PC3", {}},
      {"computer account, DOLIgnore off", false, "PC3$", "PC3", {{"CORP\\PC3$", "PC3"}}},
      {"dollar inside", true, "a$b", "PC4", {}},
      {"ignored pair", true, "ignored", "PC9", {}},
      {"ignored user elsewhere", true, "ignored", "PC8", {{"CORP\\ignored", "PC8"}}},
      {"ignore list is exact", true, "Ignored", "PC9", {{"CORP\\Ignored", "PC9"}}},
      {"empty user", true, "", "PC5", {}},
      {"empty client", true, "dave", "", {}},
      {"non-ASCII", true, "J\u00f6rg", "PC\u00e9", {{"CORP\\J\xc3\xb6rg", "PC\xc3\xa9"}}},
      // Texts end at a NUL, as the queue and the snapshot take them.
      {"a NUL inside", true, std::string("x\0y", 3), "PC6", {{"CORP\\x", "PC6"}}},
      {"a NUL first", true, std::string("\0y", 2), "PC6", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetDCQInterval(0, c.dolIgnore);
    auto dc = std::make_shared<CDomainController>(services_, "DC1", true, "CORP");
    SetNetwork({Controller("DC1", "CORP", {{c.user, c.client}})});
    EXPECT_TRUE(ControllerSessionEnum(*dc));
    EXPECT_EQ(TakeQueued(), c.queued);
    EXPECT_EQ(dc->SessionSnapshot().Count(), static_cast<int>(c.queued.size()));
  }
}

TEST_F(SessionPollTest, APairSeenTwiceInOneNewPollIsQueuedTwice) {
  SetNetwork({Controller("DC1", "CORP", {{"alice", "PC1"}, {"alice", "PC1"}})});
  Poll();
  EXPECT_EQ(TakeQueued(), (Queued{{"CORP\\alice", "PC1"}, {"CORP\\alice", "PC1"}}));
  Poll();
  EXPECT_EQ(TakeQueued(), Queued{});
}

TEST_F(SessionPollTest, AnOutageIsReportedOnceAndItsEndOnce) {
  SetNetwork({Controller("DC1", "CORP", {{"alice", "PC1"}})});
  Poll();
  TakeQueued();
  net_.ScriptSessionResults("DC1", {kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath});
  for (int i = 0; i < 3; ++i) Poll();
  EXPECT_TRUE(Dc1()->ConnectionLost());
  Poll();
  EXPECT_FALSE(Dc1()->ConnectionLost());
  EXPECT_EQ(events_.Events(),
            (std::vector<RecordedEvent>{
                {2,
                 "ControllerSessionEnum: Unable to connect to Controller. Error 53 "
                 "ERROR_BAD_NETPATH while trying to get sessions from DC1"},
                {4, "ControllerSessionEnum: Connection to Controller DC1 restored"}}));
  // The failed polls emptied the snapshot: every open session is queued again.
  EXPECT_EQ(TakeQueued(), (Queued{{"CORP\\alice", "PC1"}}));
}

TEST_F(SessionPollTest, TheFlagIsSharedWithOtherQueries) {
  SetNetwork({Controller("DC1", "CORP")});
  Dc1()->SetConnectionLost(true);  // a directory query failed and reported it
  net_.ScriptSessionResults("DC1", {kErrorAccessDenied});
  Poll();
  EXPECT_TRUE(events_.Events().empty());
  Poll();
  EXPECT_EQ(
      events_.Texts(),
      (std::vector<std::string>{"ControllerSessionEnum: Connection to Controller DC1 restored"}));
}

TEST(SessionPollFailureMessage, NamesAndFormats) {
  const std::string S = "ControllerSessionEnum: system error has occurred: ";
  const std::string U = "ControllerSessionEnum: Unable to connect to Controller. Error ";
  const std::string tail = " while trying to get sessions from DC1";
  struct Case {
    platform::NetStatus result;
    std::string text;
  } cases[] = {
      {5, S + "5 ERROR_ACCESS_DENIED" + tail},
      {8, S + "8 ERROR_NOT_ENOUGH_MEMORY" + tail},
      {53, U + "53 ERROR_BAD_NETPATH" + tail},
      {87, S + "87 ERROR_INVALID_PARAMETER" + tail},
      {124, S + "124 ERROR_INVALID_LEVEL" + tail},
      {2221, S + "2221 NERR_UserNotFound" + tail},
      {2312, S + "2312 NERR_ClientNameNotFound" + tail},
      {2351, S + "2351 NERR_InvalidComputer" + tail},
      {1722, U + "1722 undefined error" + tail},
      {6118, U + "6118 undefined error" + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(SessionPollFailureMessage(c.result, "DC1"), c.text);
  std::string cut = SessionPollFailureMessage(5, std::string(300, 'D'));
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_EQ(cut.rfind(S + "5 ERROR_ACCESS_DENIED while trying to get sessions from DDD", 0), 0u);
}

TEST_F(SessionPollTest, EveryResultOfTheTableReportsItsWarning) {
  SetNetwork({Controller("DC1", "CORP")});
  for (platform::NetStatus r : {5u, 1722u}) {
    net_.ScriptSessionResults("DC1", {r});
    Poll();
    Poll();  // restores
  }
  EXPECT_EQ(events_.Texts(),
            (std::vector<std::string>{
                "ControllerSessionEnum: system error has occurred: 5 ERROR_ACCESS_DENIED while "
                "trying to get sessions from DC1",
                "ControllerSessionEnum: Connection to Controller DC1 restored",
                "ControllerSessionEnum: Unable to connect to Controller. Error 1722 undefined "
                "error while trying to get sessions from DC1",
                "ControllerSessionEnum: Connection to Controller DC1 restored"}));
}

TEST_F(SessionPollTest, PagedAnswersAreFollowed) {
  SetNetwork({Controller("DC1", "CORP",
                         {{"a", "P1"}, {"b", "P2"}, {"c", "P3"}, {"d", "P4"}, {"e", "P5"}})},
             /*pageSize=*/2);
  Poll();
  EXPECT_EQ(TakeQueued().size(), 5u);
  EXPECT_EQ(net_.ResumeHandles(), (std::vector<uint32_t>{0, 2, 4}));
  Poll();
  EXPECT_EQ(TakeQueued(), Queued{});
}

TEST_F(SessionPollTest, AFailedContinuationKeepsThePagesReceived) {
  SetNetwork({Controller("DC1", "CORP",
                         {{"a", "P1"}, {"b", "P2"}, {"c", "P3"}, {"d", "P4"}, {"e", "P5"}})},
             /*pageSize=*/2);
  net_.ScriptSessionResults("DC1", {0, 0, kErrorBadNetpath});
  Poll();
  EXPECT_EQ(TakeQueued(),
            (Queued{{"CORP\\a", "P1"}, {"CORP\\b", "P2"}, {"CORP\\c", "P3"}, {"CORP\\d", "P4"}}));
  EXPECT_EQ(Dc1()->SessionSnapshot().Count(), 4);
  EXPECT_EQ(events_.Events().size(), 1u);
  // The next whole answer queues only what the received pages lacked.
  Poll();
  EXPECT_EQ(TakeQueued(), (Queued{{"CORP\\e", "P5"}}));
  EXPECT_EQ(events_.Events().size(), 2u);
}

TEST_F(SessionPollTest, AnUnknownControllerIsUnreachableAndAnEmptyNameIsNotPolled) {
  SetNetwork({});
  Poll();
  EXPECT_EQ(events_.Texts(),
            (std::vector<std::string>{"ControllerSessionEnum: Unable to connect to Controller. "
                                      "Error 53 ERROR_BAD_NETPATH while trying to get sessions "
                                      "from DC1"}));
  auto nameless = std::make_shared<CDomainController>(services_, "", true, "CORP");
  int calls = net_.SessionCalls();
  EXPECT_FALSE(ControllerSessionEnum(*nameless));
  EXPECT_EQ(net_.SessionCalls(), calls);
}

}  // namespace
}  // namespace lumisto
