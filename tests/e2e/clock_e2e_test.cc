// The wall clock against the real agent: whatever it does, a requesting
// server that asks since the newest time of its last reply is told of every
// new logon, and a logon that has expired stays expired.
//
// The agent runs under libfaketime (Debian's faketime package): its wall
// clock is the real one moved by the offset this test writes into a file of
// its own, read again at every reading, or one frozen second; its monotonic
// clock is left alone. Logons come from a controller of a simulated network
// polled every 5 seconds (the smallest DCQInterval), its clients resolved
// through a hosts file of the test's own (nss_wrapper).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/agent_fixture.h"
#include "tests/fakes/logon_file.h"

namespace lumisto {
namespace {

constexpr int kPeriod = 5;  // DCQInterval, seconds
constexpr int kWait = 3 * kPeriod;

// libfaketime's library for programs with threads; empty when not
// installed.
std::string FakeTimeLibrary() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", ignored)) {
    auto library = entry.path() / "faketime" / "libfaketimeMT.so.1";
    if (std::filesystem::exists(library, ignored)) return library.string();
  }
  return "";
}

uint32_t RealNow() { return static_cast<uint32_t>(std::time(nullptr)); }

class ClockEndToEnd : public testing::AgentEndToEnd {
 protected:
  const std::string network_ = dir_.PathOf("network.json");
  const std::string clock_ = dir_.PathOf("faketime");

  void SetUp() override {
    const std::string library = FakeTimeLibrary();
    ASSERT_FALSE(library.empty()) << "libfaketime is missing: scripts/deps installs it";
    WriteConfig(0);
    dir_.Write("etc/ignore.txt", "");
    dir_.Write("etc/dcenums.txt", "domain CORP { dc DC1 { monitor TRUE } }\n");
    std::string hosts;
    for (int i = 1; i <= 6; ++i)
      hosts += "127.0.0.5" + std::to_string(i) + " WS" + std::to_string(i) + "\n";
    dir_.Write("hosts", hosts);
    Sessions({});
    SetClock("+0");
    agent_.SetRegistry("SimulatedNetwork", network_);
    agent_.SetEnvironment("LD_PRELOAD", "libnss_wrapper.so " + library);
    agent_.SetEnvironment("NSS_WRAPPER_HOSTS", dir_.PathOf("hosts"));
    agent_.SetEnvironment("FAKETIME_TIMESTAMP_FILE", clock_);
    agent_.SetEnvironment("FAKETIME_NO_CACHE", "1");
    agent_.SetEnvironment("DONT_FAKE_MONOTONIC", "1");
  }

  void WriteConfig(int mapLifetime) {
    dir_.Write("etc/config.conf",
               "DOMInterval 0\nEXPInterval 0\nMAPInterval 30\nDCQInterval 5\nDOLIgnore TRUE\n"
               "IPCLifetime 0\nMAPLifetime " +
                   std::to_string(mapLifetime) + "\nDOMMode browser\n");
  }

  // The agent's wall clock from now on: an offset from the real one ("+0",
  // "-1d", "+365d") or a frozen time ("2030-01-01 00:00:00").
  void SetClock(const std::string& setting) {
    dir_.Write("faketime.new", setting + "\n");
    ASSERT_EQ(std::rename(dir_.PathOf("faketime.new").c_str(), clock_.c_str()), 0);
  }

  // DC1's open sessions from now on: (user, client) pairs.
  void Sessions(const std::vector<std::pair<std::string, std::string>>& sessions) {
    std::string list;
    for (const auto& s : sessions)
      list += std::string(list.empty() ? "" : ", ") + "{\"user\": \"" + s.first +
              "\", \"client\": \"" + s.second + "\"}";
    dir_.Write("network.json.new",
               "{\"controllers\": [{\"name\": \"DC1\", \"domain\": \"CORP\", \"sessions\": [" +
                   list + "]}]}");
    ASSERT_EQ(std::rename(dir_.PathOf("network.json.new").c_str(), network_.c_str()), 0);
  }

  // The logons since `since` once the one at `address` is among them (or
  // after kWait seconds without it).
  Logons WaitForLogonAt(uint32_t since, const std::string& address) {
    return WaitForLogons(since, kWait,
                         [&](const Logons& l) { return l.accountAt.count(address) != 0; });
  }
};

// The clock set back a day, a year ahead, and right again, in one run: each
// new logon is in the reply since the newest time of the reply before.
TEST_F(ClockEndToEnd, NewLogonsAreServedWhereverTheWallClockGoes) {
  Sessions({{"alice", "WS1"}});
  StartAgent();
  Logons last = WaitForLogonAt(0, "127.0.0.51");
  ASSERT_EQ(last.accountAt["127.0.0.51"], "CORP\\alice") << agent_.EventLog();

  struct Step {
    const char* clock;
    const char* user;
    const char* client;
    const char* address;
  };
  const Step steps[] = {
      {"-1d", "bob", "WS2", "127.0.0.52"},
      {"+365d", "carol", "WS3", "127.0.0.53"},
      {"+0", "dave", "WS4", "127.0.0.54"},
      {"+0", "erin", "WS5", "127.0.0.55"},
  };
  std::vector<std::pair<std::string, std::string>> open = {{"alice", "WS1"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.clock) + ", " + step.user);
    SetClock(step.clock);
    open.emplace_back(step.user, step.client);
    Sessions(open);
    Logons next = WaitForLogonAt(last.newest, step.address);
    ASSERT_EQ(next.accountAt[step.address], std::string("CORP\\") + step.user)
        << "asked since " << last.newest << "\n"
        << agent_.EventLog();
    last = next;
  }
  // Right again, the times follow the clock: none a year ahead.
  EXPECT_LE(last.newest, RealNow() + 5);
  EXPECT_EQ(agent_.Stop(), 0);
}

// Logons recorded in the same second as the last reply's newest time: the
// clock frozen, every logon falls in one second.
TEST_F(ClockEndToEnd, LogonsInTheSecondOfTheLastReplyAreServed) {
  SetClock("2030-01-01 00:00:00");
  Sessions({{"alice", "WS1"}});
  StartAgent();
  Logons first = WaitForLogonAt(0, "127.0.0.51");
  ASSERT_EQ(first.accountAt["127.0.0.51"], "CORP\\alice") << agent_.EventLog();
  EXPECT_EQ(first.newest, 1893456000u);
  Sessions({{"alice", "WS1"}, {"bob", "WS2"}});
  Logons second = WaitForLogonAt(first.newest, "127.0.0.52");
  EXPECT_EQ(second.accountAt["127.0.0.52"], "CORP\\bob") << agent_.EventLog();
  EXPECT_EQ(agent_.Stop(), 0);
}

// mapping.dat as an agent whose clock was a year ahead for a moment saved
// it: the requesting server holds that time. After a start with the clock
// right, new logons are served to it, and the next save holds no time ahead
// of the clock.
TEST_F(ClockEndToEnd, AYearAheadTimeInTheSavedFileHidesNothingAfterARestart) {
  const uint32_t yearAhead = RealNow() + 365 * 86400;
  dir_.Write("etc/mapping.dat",
             testing::LogonFileRecord("CORP\\alice", {127, 0, 0, 51}, yearAhead));
  const auto saved = std::filesystem::last_write_time(dir_.PathOf("etc/mapping.dat"));
  StartAgent();
  Sessions({{"bob", "WS2"}});
  Logons next = WaitForLogonAt(yearAhead, "127.0.0.52");
  ASSERT_EQ(next.accountAt["127.0.0.52"], "CORP\\bob") << agent_.EventLog();
  EXPECT_LE(next.newest, RealNow() + 5);

  // The first save, one MAPInterval (30 s) after the start.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  while (std::filesystem::last_write_time(dir_.PathOf("etc/mapping.dat")) == saved &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  QueryRun times = Query("--json --file " + dir_.PathOf("etc/mapping.dat") + " logons --times");
  ASSERT_EQ(times.status, 0);
  EXPECT_NE(times.out.find("CORP\\\\bob"), std::string::npos) << times.out;
  for (size_t at = times.out.find("\"time\":"); at != std::string::npos;
       at = times.out.find("\"time\":", at + 1)) {
    EXPECT_LE(std::stoul(times.out.substr(at + 7)), RealNow() + 5) << times.out;
  }
  EXPECT_EQ(agent_.Stop(), 0);
}

// MAPLifetime: a logon expired when the agent started does not come back
// when the wall clock is set back a day (ages are measured with the
// monotonic clock).
TEST_F(ClockEndToEnd, AClockSetBackBringsNoExpiredLogonBack) {
  WriteConfig(1800);
  const uint32_t now = RealNow();
  dir_.Write("etc/mapping.dat",
             testing::LogonFileRecord("CORP\\recent", {127, 0, 0, 52}, now - 60) +
                 testing::LogonFileRecord("CORP\\old", {127, 0, 0, 51}, now - 7200));
  StartAgent();
  Logons before = QueryLogons(0);
  ASSERT_TRUE(before.answered);
  EXPECT_EQ(before.accountAt, (std::map<std::string, std::string>{{"127.0.0.52", "CORP\\recent"}}));
  SetClock("-1d");
  Logons after = QueryLogons(0);
  ASSERT_TRUE(after.answered);
  EXPECT_EQ(after.accountAt, before.accountAt);
  EXPECT_EQ(agent_.Stop(), 0);
}

}  // namespace
}  // namespace lumisto
