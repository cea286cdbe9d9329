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
  SetNetwork({Controller(u"DC1", u"CORP", {{u"alice", u"PC1"}, {u"bob", u"PC2"}})});
  Poll();
  EXPECT_EQ(TakeQueued(), (Queued{{"CORP\\alice", "PC1"}, {"CORP\\bob", "PC2"}}));
  Poll();
  EXPECT_EQ(TakeQueued(), Queued{});

  // bob closed and reopened between polls looks the same: not queued again.
  // carol is new; alice gone.
  SetNetwork({Controller(u"DC1", u"CORP", {{u"bob", u"PC2"}, {u"carol", u"PC3"}})});
  Poll();
  EXPECT_EQ(TakeQueued(), (Queued{{"CORP\\carol", "PC3"}}));
  // alice, absent from one poll and back at the next, is queued again.
  SetNetwork({Controller(u"DC1", u"CORP", {{u"alice", u"PC1"}, {u"carol", u"PC3"}})});
  Poll();
  EXPECT_EQ(TakeQueued(), (Queued{{"CORP\\alice", "PC1"}}));
  EXPECT_TRUE(events_.Events().empty());
  EXPECT_EQ(net_.Outstanding(), 0);
}

TEST_F(SessionPollTest, PassedOverSessions) {
  ASSERT_TRUE(ignore_.Add("ignored", "PC9"));
  struct Case {
    const char* label;
    bool dolIgnore;
    std::u16string user, client;
    Queued queued;  // at the first poll; passed-over sessions never enter the snapshot
  } cases[] = {
      {"computer account", true, u"PC3$", u"PC3", {}},
      {"computer account, DOLIgnore off", false, u"PC3$", u"PC3", {{"CORP\\PC3$", "PC3"}}},
      {"dollar inside", true, u"a$b", u"PC4", {}},
      {"ignored pair", true, u"ignored", u"PC9", {}},
      {"ignored user elsewhere", true, u"ignored", u"PC8", {{"CORP\\ignored", "PC8"}}},
      {"ignore list is exact", true, u"Ignored", u"PC9", {{"CORP\\Ignored", "PC9"}}},
      {"empty user", true, u"", u"PC5", {}},
      {"empty client", true, u"dave", u"", {}},
      {"non-ASCII", true, u"J\u00f6rg", u"PC\u00e9", {{"CORP\\J\xc3\xb6rg", "PC\xc3\xa9"}}},
      {"unconvertible", true, std::u16string{u'x', 0xD800}, u"PC6", {{"CORP\\x?", "PC6"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetDCQInterval(0, c.dolIgnore);
    auto dc = std::make_shared<CDomainController>(services_, "DC1", true, "CORP");
    SetNetwork({Controller(u"DC1", u"CORP", {{c.user, c.client}})});
    EXPECT_TRUE(ControllerSessionEnum(*dc));
    EXPECT_EQ(TakeQueued(), c.queued);
    EXPECT_EQ(dc->SessionSnapshot().Count(), static_cast<int>(c.queued.size()));
  }
}

TEST_F(SessionPollTest, APairSeenTwiceInOneNewPollIsQueuedTwice) {
  SetNetwork({Controller(u"DC1", u"CORP", {{u"alice", u"PC1"}, {u"alice", u"PC1"}})});
  Poll();
  EXPECT_EQ(TakeQueued(), (Queued{{"CORP\\alice", "PC1"}, {"CORP\\alice", "PC1"}}));
  Poll();
  EXPECT_EQ(TakeQueued(), Queued{});
}

TEST_F(SessionPollTest, AnOutageIsReportedOnceAndItsEndOnce) {
  SetNetwork({Controller(u"DC1", u"CORP", {{u"alice", u"PC1"}})});
  Poll();
  TakeQueued();
  net_.ScriptSessionResults(u"DC1", {kErrorBadNetpath, kErrorBadNetpath, kErrorBadNetpath});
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
  SetNetwork({Controller(u"DC1", u"CORP")});
  Dc1()->SetConnectionLost(true);  // a directory query failed and reported it
  net_.ScriptSessionResults(u"DC1", {kErrorAccessDenied});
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
  SetNetwork({Controller(u"DC1", u"CORP")});
  for (platform::NetStatus r : {5u, 1722u}) {
    net_.ScriptSessionResults(u"DC1", {r});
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
  SetNetwork(
      {Controller(u"DC1", u"CORP",
                  {{u"a", u"P1"}, {u"b", u"P2"}, {u"c", u"P3"}, {u"d", u"P4"}, {u"e", u"P5"}})},
      /*pageSize=*/2);
  Poll();
  EXPECT_EQ(TakeQueued().size(), 5u);
  EXPECT_EQ(net_.ResumeHandles(), (std::vector<uint32_t>{0, 2, 4}));
  Poll();
  EXPECT_EQ(TakeQueued(), Queued{});
  EXPECT_EQ(net_.Outstanding(), 0);
}

TEST_F(SessionPollTest, AFailedContinuationKeepsThePagesReceived) {
  SetNetwork(
      {Controller(u"DC1", u"CORP",
                  {{u"a", u"P1"}, {u"b", u"P2"}, {u"c", u"P3"}, {u"d", u"P4"}, {u"e", u"P5"}})},
      /*pageSize=*/2);
  net_.ScriptSessionResults(u"DC1", {0, 0, kErrorBadNetpath});
  Poll();
  EXPECT_EQ(TakeQueued(),
            (Queued{{"CORP\\a", "P1"}, {"CORP\\b", "P2"}, {"CORP\\c", "P3"}, {"CORP\\d", "P4"}}));
  EXPECT_EQ(Dc1()->SessionSnapshot().Count(), 4);
  EXPECT_EQ(events_.Events().size(), 1u);
  // The next whole answer queues only what the received pages lacked.
  Poll();
  EXPECT_EQ(TakeQueued(), (Queued{{"CORP\\e", "P5"}}));
  EXPECT_EQ(events_.Events().size(), 2u);
  EXPECT_EQ(net_.Outstanding(), 0);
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
