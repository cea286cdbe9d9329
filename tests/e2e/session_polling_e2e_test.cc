// The agent's main work end to end: the real binary polls controllers of a
// simulated network, resolves their clients through a hosts file of the
// test's own (nss_wrapper) and serves the logons to lumisto-query.
//
// DCQInterval is 5 seconds, the smallest the configuration allows, so this
// test takes four or five poll periods of real time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/agent_fixture.h"

namespace lumisto {
namespace {

constexpr int kPeriod = 5;  // DCQInterval, seconds

class SessionPollingEndToEnd : public testing::AgentEndToEnd {
 protected:
  std::string network_ = dir_.PathOf("network.json");

  void SetUp() override {
    dir_.Write("etc/config.conf",
               "DOMInterval 0\nEXPInterval 0\nMAPInterval 30\nDCQInterval 5\nDOLIgnore TRUE\n"
               "IPCLifetime 0\nMAPLifetime 0\nDOMMode browser\n");
    dir_.Write("etc/ignore.txt", "");
    dir_.Write("etc/dcenums.txt",
               "domain CORP { dc DC1 { monitor TRUE } dc DC2 { monitor TRUE } }\n");
    dir_.Write("hosts", "127.0.0.51 WS1\n127.0.0.52 WS2\n127.0.0.53 WS3\n");
    agent_.SetRegistry("SimulatedNetwork", network_);
    agent_.SetEnvironment("LD_PRELOAD", "libnss_wrapper.so");
    agent_.SetEnvironment("NSS_WRAPPER_HOSTS", dir_.PathOf("hosts"));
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
  Logons first = WaitForLogons(
      0, 2 * kPeriod + 3, [](const Logons& l) { return l.accountAt.count("127.0.0.51") != 0; });
  ASSERT_EQ(first.accountAt["127.0.0.51"], "CORP\\alice") << agent_.EventLog();

  // So does one opened later.
  WriteNetwork({{"alice", "WS1"}, {"bob", "WS2"}}, 53);
  // (Since a second after the last newest time: the logons of that second
  // itself are served again.)
  Logons second = WaitForLogons(first.newest + 1, 2 * kPeriod + 2, [](const Logons& l) {
    return l.accountAt.count("127.0.0.52") != 0;
  });
  ASSERT_EQ(second.accountAt["127.0.0.52"], "CORP\\bob") << agent_.EventLog();
  EXPECT_EQ(second.accountAt.count("127.0.0.51"), 0u);  // alice is not queued again

  // bob closes and reopens at once, between two polls; alice closes; carol
  // opens. When carol appears a poll has seen this state.
  WriteNetwork({{"alice", "WS1"}}, 53);
  WriteNetwork({{"bob", "WS2"}, {"carol", "WS3"}}, 53);
  Logons third = WaitForLogons(second.newest, 2 * kPeriod + 2, [](const Logons& l) {
    return l.accountAt.count("127.0.0.53") != 0;
  });
  ASSERT_EQ(third.accountAt["127.0.0.53"], "CORP\\carol") << agent_.EventLog();

  // alice, absent at that poll, is back: a new logon. DC2 answers again.
  WriteNetwork({{"alice", "WS1"}, {"bob", "WS2"}, {"carol", "WS3"}}, 0);
  Logons fourth = WaitForLogons(third.newest, 2 * kPeriod + 2, [](const Logons& l) {
    return l.accountAt.count("127.0.0.51") != 0;
  });
  EXPECT_EQ(fourth.accountAt["127.0.0.51"], "CORP\\alice");
  agent_.WaitForEvent(restored, 1, 2 * kPeriod + 2);

  // bob was never queued again: nothing after the second of his logon at
  // WS2.
  EXPECT_EQ(QueryLogons(second.newest + 1).accountAt.count("127.0.0.52"), 0u);
  EXPECT_EQ(agent_.Stop(), 0);
  EXPECT_EQ(agent_.CountEvent(outage), 1) << agent_.EventLog();
  EXPECT_EQ(agent_.CountEvent(restored), 1) << agent_.EventLog();
}

}  // namespace
}  // namespace lumisto
