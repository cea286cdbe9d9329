// Sessions whose clients the controllers name by IPv6 address become logons
// at the clients' IPv4 addresses: the real agent polls a simulated
// controller and resolves through a hosts file of the test's own
// (nss_wrapper) holding IPv4 and IPv6 addresses for the same names. It runs
// in a child with a network of its own (tests/fakes/posix/isolated_run.h):
// the reverse look-up of an address missing from the file would otherwise
// reach the machine's name servers.
//
// DCQInterval is 5 seconds, the smallest the configuration allows: the test
// takes two or three poll periods of real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/agent_fixture.h"
#include "tests/fakes/posix/isolated_run.h"

namespace lumisto {
namespace {

constexpr int kPeriod = 5;  // DCQInterval, seconds

class Ipv6ClientsEndToEnd : public testing::AgentEndToEnd {
 protected:
  // Replaces the network file whole: DC1 of CORP with these sessions
  // (user, client).
  void WriteNetwork(const std::vector<std::pair<std::string, std::string>>& sessions) {
    std::string list;
    for (const auto& [user, client] : sessions)
      list += std::string(list.empty() ? "" : ", ") + "{\"user\": \"" + user +
              "\", \"client\": \"" + client + "\"}";
    dir_.Write("network.json.new",
               "{\"controllers\": [{\"name\": \"DC1\", \"domain\": \"CORP\", "
               "\"sessions\": [" +
                   list + "]}]}");
    ASSERT_EQ(
        std::rename(dir_.PathOf("network.json.new").c_str(), dir_.PathOf("network.json").c_str()),
        0);
  }

  // Every logon the agent serves: address -> account.
  std::map<std::string, std::string> Logons() {
    QueryRun run = Query("logons --since 0");
    std::map<std::string, std::string> accountAt;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
      auto tab = line.find('\t');
      if (line.rfind("newest ", 0) != 0 && tab != std::string::npos)
        accountAt[line.substr(tab + 1)] = line.substr(0, tab);
    }
    return accountAt;
  }

  // Asks every 200 ms until `address` holds a logon, for at most `seconds`.
  std::map<std::string, std::string> WaitForLogonAt(const std::string& address, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::map<std::string, std::string> logons;
    do {
      logons = Logons();
      if (logons.count(address) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return logons;
  }
};

TEST_F(Ipv6ClientsEndToEnd, SessionsFromIpv6ClientsBecomeLogonsAtTheirIpv4Addresses) {
  if (!testing::Isolated()) {
    testing::IsolatedRun run;
    run.filter = "Ipv6ClientsEndToEnd.*";
    run.scratch = dir_.path();
    const int status = testing::RunIsolated(run);
    if (status == testing::kNoIsolation) {
      GTEST_SKIP() << "no private network namespace: reverse look-ups would reach DNS";
    }
    EXPECT_EQ(status, 0) << "the isolated run failed (its output is above)";
    return;
  }

  dir_.Write("etc/config.conf",
             "DOMInterval 0\nEXPInterval 0\nMAPInterval 30\nDCQInterval 5\nDOLIgnore TRUE\n"
             "IPCLifetime 3600\nMAPLifetime 0\nDOMMode browser\n");
  dir_.Write("etc/ignore.txt", "");
  dir_.Write("etc/dcenums.txt", "domain CORP { dc DC1 { monitor TRUE } }\n");
  const std::string hosts = dir_.Write("hosts",
                                       "10.1.2.20 ws20.corp.test ws20\n"
                                       "2001:db8::20 ws20.corp.test ws20\n"
                                       "10.1.2.21 ws21.corp.test\n"
                                       "fe80::21 ws21.corp.test\n"
                                       "2001:db8::30 v6only.corp.test\n");
  for (const auto& variable : testing::NssWrapperEnvironment(hosts, dir_.path())) {
    const size_t equals = variable.find('=');
    agent_.SetEnvironment(variable.substr(0, equals), variable.substr(equals + 1));
  }
  agent_.SetRegistry("SimulatedNetwork", dir_.PathOf("network.json"));

  // One session first: nss_wrapper reads its hosts file at its first
  // look-up, which several resolver threads at once could fail.
  WriteNetwork({{"alice", "2001:db8::20"}});
  StartAgent();
  auto first = WaitForLogonAt("10.1.2.20", 2 * kPeriod + 3);
  ASSERT_EQ(first["10.1.2.20"], "CORP\\alice") << agent_.EventLog();

  // Bracketed with a zone, IPv4-mapped, without a name, with a name that
  // has no IPv4 address.
  WriteNetwork({{"alice", "2001:db8::20"},
                {"bob", "[fe80::21%12]"},
                {"carol", "::ffff:10.1.2.23"},
                {"dave", "2001:db8::99"},
                {"erin", "2001:db8::30"}});
  auto logons = WaitForLogonAt("10.1.2.21", 2 * kPeriod + 2);
  if (logons.count("10.1.2.23") == 0) logons = WaitForLogonAt("10.1.2.23", 2);
  EXPECT_EQ(logons, (std::map<std::string, std::string>{{"10.1.2.20", "CORP\\alice"},
                                                        {"10.1.2.21", "CORP\\bob"},
                                                        {"10.1.2.23", "CORP\\carol"}}))
      << agent_.EventLog();
  EXPECT_EQ(agent_.Stop(), 0);
}

}  // namespace
}  // namespace lumisto
