// The bridge's supervision against a scripted bridge: answers reach the
// thread that asked, whatever their order or the lines around them; a call
// waits no longer than its time-out; a bridge that dies, is killed, cannot
// be started or refuses its greeting is reported and handled.
#include "netapi/samba/bridge_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/child_process.h"
#include "platform/thread.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"
#include "tests/fakes/temp_dir.h"
#include "tests/netapi/scripted_bridge.h"

namespace lumisto {
namespace {

using netapi::BridgeClient;
using nlohmann::json;

class BridgeClientTest : public ::testing::Test {
 protected:
  // The client over the script as it stands.
  std::unique_ptr<BridgeClient> Client(uint32_t timeoutMs = 5000) {
    return std::make_unique<BridgeClient>(launcher_, threads_, events_,
                                          bridge_.Settings(timeoutMs));
  }
  // A sessions request to `server`; its status, -1 when the call failed.
  int Ask(BridgeClient& client, const std::string& server) {
    json answer;
    if (!client.Call({{"op", "sessions"}, {"server", server}}, &answer)) return -1;
    return answer["status"].get<int>();
  }
  std::vector<std::string> Texts() { return events_.Texts(); }
  // The events whose text begins with `prefix`.
  int Count(const std::string& prefix) {
    int n = 0;
    for (const auto& t : events_.Texts()) n += t.rfind(prefix, 0) == 0;
    return n;
  }
  std::string Ended() { return "Network bridge " + bridge_.Settings().program + " ended ("; }

  testing::TempDir dir_;
  testing::ScriptedBridge bridge_{dir_};
  testing::RecordingEventSink events_;
  platform::ProcessLauncher& launcher_ = *testing::RealSystem().launcher;
  platform::ThreadStarter& threads_ = *testing::RealSystem().threads;
};

// The cases where several threads call at once (run under ThreadSanitizer
// too).
class BridgeClientConcurrency : public BridgeClientTest {};

TEST_F(BridgeClientConcurrency, AnswersReachTheirCallersAndASlowControllerHoldsUpNoOther) {
  bridge_.Rule({{"server", "slow"}}, {{"status", 5}}, "answer", 400);
  bridge_.Rule({{"server", "fast"}}, {{"status", 0}});
  auto client = Client();
  std::atomic<int> order{0};
  int slowDoneAt = 0, slowStatus = 0;
  std::thread slow([&] {
    slowStatus = Ask(*client, "slow");
    slowDoneAt = ++order;
  });
  // The fast controller is asked while the slow one's answer is awaited.
  while (bridge_.Requests("sessions").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Ask(*client, "fast"), 0);
  int fastDoneAt = ++order;
  slow.join();
  EXPECT_EQ(slowStatus, 5);
  EXPECT_LT(fastDoneAt, slowDoneAt);

  // The greeting went first, with the settings' members and no password.
  auto requests = bridge_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0]["op"], "hello");
  EXPECT_EQ(requests[0]["user"], "CORP\\svc");
  EXPECT_EQ(requests[0]["passwordFile"], "/etc/lumisto/password");
  EXPECT_TRUE(Texts().empty());
}

TEST_F(BridgeClientTest, LinesThatAnswerNoCallAreSkipped) {
  bridge_.Rule({{"server", "garbled"}}, {{"status", 0}}, "malformed-first");
  bridge_.Rule({{"server", "crossed"}}, {{"status", 124}}, "wrong-id-first");
  auto client = Client();
  EXPECT_EQ(Ask(*client, "crossed"), 124);
  EXPECT_EQ(Ask(*client, "garbled"), 0);
  EXPECT_EQ(Ask(*client, "garbled"), 0);
  // A malformed line is reported once per bridge; an answer to a call that
  // is not waiting (it gave up) is normal and not reported.
  EXPECT_EQ(Texts(), std::vector<std::string>{"Network bridge " + bridge_.Settings().program +
                                              " sent a line that is not an answer: not json"});
  EXPECT_EQ(bridge_.Starts().size(), 1u);
}

TEST_F(BridgeClientTest, ACallGivesUpAfterItsTimeOutAndTheBridgeGoesOn) {
  bridge_.Rule({{"server", "silent"}}, {{"status", 0}}, "silent");
  bridge_.Rule({{"server", "late"}}, {{"status", 0}}, "answer", 1500);
  bridge_.Rule({{"server", "dc1"}}, {{"status", 0}});
  auto client = Client(/*timeoutMs=*/300);
  ASSERT_TRUE(client->Start());
  int pid = client->BridgeId();
  EXPECT_EQ(Ask(*client, "silent"), -1);
  EXPECT_EQ(Ask(*client, "late"), -1);
  // The late answer comes in meanwhile, for a call that is gone.
  EXPECT_EQ(Ask(*client, "dc1"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Ask(*client, "dc1"), 0);
  EXPECT_EQ(client->BridgeId(), pid);
  // Each request carried the time-out, in seconds.
  for (const auto& r : bridge_.Requests()) EXPECT_EQ(r["timeout"], 0.3);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(BridgeClientTest, ABridgeThatDiesMidAnswerIsReportedAndStartedAgain) {
  bridge_.Rule({{"server", "dc1"}}, {{"status", 0}}, "die", 0, /*once=*/true);
  bridge_.Rule({{"server", "dc1"}}, {{"status", 0}});
  auto client = Client();
  ASSERT_TRUE(client->Start());
  int first = client->BridgeId();
  EXPECT_EQ(Ask(*client, "dc1"), -1);
  EXPECT_EQ(Ask(*client, "dc1"), 0);
  EXPECT_NE(client->BridgeId(), first);
  EXPECT_EQ(bridge_.Starts().size(), 2u);
  EXPECT_EQ(Texts(),
            std::vector<std::string>{Ended() + "exit status 3): the calls waiting on it fail, and "
                                               "it is started again for the next call"});
}

TEST_F(BridgeClientConcurrency, CallsInFlightFailAtOnceWhenTheBridgeIsKilled) {
  bridge_.Rule({{"server", "silent"}}, {{"status", 0}}, "silent");
  bridge_.Rule({{"server", "dc1"}}, {{"status", 0}});
  auto client = Client(/*timeoutMs=*/20000);
  ASSERT_TRUE(client->Start());
  int pid = client->BridgeId();
  std::vector<std::thread> callers;
  std::atomic<int> failed{0};
  for (int i = 0; i < 3; ++i) callers.emplace_back([&] { failed += Ask(*client, "silent") == -1; });
  while (bridge_.Requests("sessions").size() < 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto killedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  for (auto& t : callers) t.join();
  EXPECT_EQ(failed, 3);
  // They did not wait for their time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - killedAt, std::chrono::seconds(10));
  EXPECT_EQ(Count(Ended() + "signal 9)"), 1) << ::testing::PrintToString(Texts());
  EXPECT_EQ(Ask(*client, "dc1"), 0);
  EXPECT_NE(client->BridgeId(), pid);
}

TEST_F(BridgeClientTest, NoBridgeIsStartedBeforeTheRestartGapHasPassed) {
  bridge_.Rule({{"server", "dc1"}}, {{"status", 0}}, "die", 0, /*once=*/true);
  netapi::BridgeSettings settings = bridge_.Settings();
  settings.restartGapMs = 60000;
  BridgeClient client(launcher_, threads_, events_, settings);
  EXPECT_EQ(Ask(client, "dc1"), -1);
  EXPECT_EQ(Ask(client, "dc1"), -1);
  EXPECT_EQ(client.BridgeId(), 0);
  EXPECT_EQ(bridge_.Starts().size(), 1u);
}

TEST_F(BridgeClientTest, ABridgeThatCannotStartIsReportedOnceAndEveryCallFails) {
  netapi::BridgeSettings settings = bridge_.Settings();
  settings.program = dir_.PathOf("no-such-bridge");
  BridgeClient client(launcher_, threads_, events_, settings);
  EXPECT_FALSE(client.Start());
  EXPECT_EQ(Ask(client, "dc1"), -1);
  EXPECT_EQ(Ask(client, "dc1"), -1);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Network bridge " + settings.program +
                                              " cannot be started: No such file or directory"});
}

TEST_F(BridgeClientTest, ARefusedGreetingIsReportedOnceAndNothingIsAskedAgain) {
  bridge_.Hello({{"status", 53}, {"error", "Samba's Python modules cannot be loaded"}});
  auto client = Client();
  EXPECT_FALSE(client->Start());
  EXPECT_EQ(Ask(*client, "dc1"), -1);
  EXPECT_EQ(client->BridgeId(), 0);
  EXPECT_EQ(bridge_.Starts().size(), 1u);
  EXPECT_TRUE(bridge_.Requests("sessions").empty());
  EXPECT_EQ(Texts(), std::vector<std::string>{"Network bridge " + bridge_.Settings().program +
                                              " cannot ask the controllers: Samba's Python "
                                              "modules cannot be loaded"});
}

}  // namespace
}  // namespace lumisto
