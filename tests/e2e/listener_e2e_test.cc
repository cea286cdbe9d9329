// The agent's listener end to end: the real binary on a loopback port.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/agent_fixture.h"
#include "tests/fakes/logon_file.h"
#include "tools/frame.h"

namespace lumisto {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint8_t type, const Bytes& body = {}) {
  return peer::BuildFrame(type, body.data(), body.size());
}

// Sends one frame and reads one reply frame: the reply's type, or -1 when
// the agent closed the connection (`*closedAtOnce` tells whether before
// any byte).
int Exchange(peer::AgentConnection& c, const Bytes& frame, Bytes* body = nullptr,
             bool* closedAtOnce = nullptr) {
  std::string error;
  EXPECT_TRUE(c.Send(frame, &error)) << error;
  peer::FrameHeader header;
  Bytes reply;
  if (!c.Receive(&header, &reply, &error, closedAtOnce)) return -1;
  if (body != nullptr) *body = reply;
  return header.type;
}

class ListenerEndToEnd : public testing::AgentEndToEnd {};

TEST_F(ListenerEndToEnd, ThreePingsOnOneConnection) {
  StartAgent();
  auto c = Connect();
  for (int i = 0; i < 3; ++i) {
    Bytes body{1};
    EXPECT_EQ(Exchange(*c, Frame(4), &body), 0) << i;
    EXPECT_TRUE(body.empty());
  }
  EXPECT_EQ(agent_.Stop(), 0);
  EXPECT_EQ(agent_.CountEvent("KORVANE Lumisto was stopped."), 1);
  // Loopback only, as AllowedServers is not set.
  EXPECT_EQ(agent_.CountEvent("AllowedServers not set: only local requesting servers are served."),
            1);
}

TEST_F(ListenerEndToEnd, UnservedTypeClosesTheConnection) {
  StartAgent();
  auto c = Connect();
  bool closedAtOnce = false;
  EXPECT_EQ(Exchange(*c, Frame(3), nullptr, &closedAtOnce), -1);
  EXPECT_TRUE(closedAtOnce);
  EXPECT_TRUE(agent_.WaitForEvent("DCServerThreadProc communication unknown"));
}

TEST_F(ListenerEndToEnd, LogonsSinceWithoutAFullTimeGetsTheFailureReply) {
  StartAgent();
  auto c = Connect();
  EXPECT_EQ(Exchange(*c, Frame(6)), 0);
  EXPECT_EQ(Exchange(*c, Frame(6, {0x10, 0x20})), 0);
}

TEST_F(ListenerEndToEnd, TenServedAndTheEleventhClosedWithoutAByte) {
  StartAgent();
  std::vector<std::unique_ptr<peer::AgentConnection>> served;
  for (int i = 0; i < 10; ++i) {
    served.push_back(Connect());
    EXPECT_EQ(Exchange(*served.back(), Frame(4)), 0) << i;
  }
  auto eleventh = Connect();
  peer::FrameHeader header;
  Bytes body;
  std::string error;
  bool closedAtOnce = false;
  EXPECT_FALSE(eleventh->Receive(&header, &body, &error, &closedAtOnce));
  EXPECT_TRUE(closedAtOnce) << error;
  // The ten are still served.
  for (auto& c : served) EXPECT_EQ(Exchange(*c, Frame(4)), 0);
  // Once one goes, a new connection is served again (its worker notices
  // within a poll).
  served.pop_back();
  bool servedAgain = false;
  for (int attempt = 0; attempt < 100 && !servedAgain; ++attempt) {
    auto c = Connect();
    servedAgain = Exchange(*c, Frame(4)) == 0;
    if (!servedAgain) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(servedAgain);
}

TEST_F(ListenerEndToEnd, PeerOutsideAllowedServersIsRefused) {
  agent_.SetRegistry("AllowedServers", "127.0.0.1");
  StartAgent();
  auto outsider = Connect("127.0.0.2");
  peer::FrameHeader header;
  Bytes body;
  std::string error;
  bool closedAtOnce = false;
  EXPECT_FALSE(outsider->Receive(&header, &body, &error, &closedAtOnce));
  EXPECT_TRUE(closedAtOnce);
  EXPECT_TRUE(agent_.WaitForEvent("Connection refused from 127.0.0.2"));
  // A second refusal within the minute is not reported again.
  auto again = Connect("127.0.0.2");
  EXPECT_FALSE(again->Receive(&header, &body, &error, &closedAtOnce));
  auto insider = Connect("127.0.0.1");
  EXPECT_EQ(Exchange(*insider, Frame(4)), 0);
  EXPECT_EQ(agent_.CountEvent("Connection refused from 127.0.0.2"), 1);
  EXPECT_EQ(agent_.CountEvent("AllowedServers not set: only local requesting servers are served."),
            0);
}

TEST_F(ListenerEndToEnd, QueryClient) {
  StartAgent();
  QueryRun ping = Query("ping");
  EXPECT_EQ(ping.status, 0);
  EXPECT_EQ(ping.out, "ok\n");
  QueryRun json = Query("--json ping");
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "{\"ok\":true}\n");
  // No domain list: the directory answers with the failure reply.
  EXPECT_EQ(Query("users").status, 1);
  EXPECT_EQ(Query("user-groups CORP\\\\alice").status, 1);
  EXPECT_EQ(Query("--plain user-groups alice").status, 1);
  agent_.Stop();
  EXPECT_EQ(Query("ping").status, 3);  // nobody listens
}

TEST_F(ListenerEndToEnd, PreloadedLogonsInDescendingKeyOrder) {
  dir_.Write("etc/mapping.dat", testing::LogonFileRecord("CORP\\alice", {192, 168, 1, 1}, 1000) +
                                    testing::LogonFileRecord("D\\bob", {10, 0, 0, 2}, 2000) +
                                    testing::LogonFileRecord("LAB\\carol", {192, 168, 1, 2}, 3000));
  StartAgent();
  QueryRun all = Query("logons");
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out,
            "newest 3000\n"
            "LAB\\carol\t192.168.1.2\n"
            "D\\bob\t10.0.0.2\n"
            "CORP\\alice\t192.168.1.1\n");
  // Since a time: the logons of that second and later.
  QueryRun later = Query("--json logons --since 2001");
  EXPECT_EQ(later.status, 0);
  EXPECT_EQ(later.out,
            "{\"logons\":[{\"account\":\"LAB\\\\carol\",\"address\":\"192.168.1.2\"}],"
            "\"newest\":3000}\n");
  QueryRun last = Query("logons --since 3000");
  EXPECT_EQ(last.out, "newest 3000\nLAB\\carol\t192.168.1.2\n");
  QueryRun none = Query("logons --since 3001");
  EXPECT_EQ(none.out, "newest 3001\n");
  // The file the agent loaded, read without it, prints what it answers.
  for (const char* arguments :
       {"logons", "--json logons --since 2001", "logons --since 3000", "logons --since 3001"}) {
    QueryRun fromFile = Query("--file " + dir_.PathOf("etc/mapping.dat") + " " + arguments);
    EXPECT_EQ(fromFile.status, 0) << arguments;
    EXPECT_EQ(fromFile.out, Query(arguments).out) << arguments;
  }

  // The raw reply: newest big-endian, then account, '+', address bytes.
  auto c = Connect();
  Bytes body;
  EXPECT_EQ(Exchange(*c, Frame(6, {0xD0, 0x07, 0, 0}), &body), 6);  // since 2000
  const std::string expected = std::string("\0\0\x0b\xb8", 4) + "LAB\\carol+" +
                               std::string("\xc0\xa8\x01\x02", 4) + "D\\bob+" +
                               std::string("\x0a\x00\x00\x02", 4);
  EXPECT_EQ(std::string(body.begin(), body.end()), expected);
}

std::string ReadSource(const std::string& relative) {
  return testing::ReadFile(std::string(LUMISTO_SOURCE_DIR) + "/" + relative);
}

// The example installation's domains, answered from its simulated network.
TEST_F(ListenerEndToEnd, DirectoryRequestsFromTheDomainList) {
  // No polling: the example's client names resolve only through its own
  // hosts file, which this test does not load.
  std::string config = ReadSource("example/etc/config.conf");
  size_t dcq = config.find("\nDCQInterval 5\n");
  ASSERT_NE(dcq, std::string::npos);
  config.replace(dcq, 15, "\nDCQInterval 0\n");
  dir_.Write("etc/config.conf", config);
  dir_.Write("etc/dcenums.txt", ReadSource("example/etc/dcenums.txt"));
  agent_.SetRegistry("SimulatedNetwork",
                     dir_.Write("network.json", ReadSource("example/network.json")));
  StartAgent();
  QueryRun users = Query("users");
  EXPECT_EQ(users.status, 0);
  EXPECT_NE(users.out.find("CORP\talice\tbob\tcarol\thelpdesk\tsvc-backup\n"), std::string::npos)
      << users.out;
  QueryRun groups = Query("--json groups");
  EXPECT_EQ(groups.status, 0);
  EXPECT_NE(groups.out.find("{\"domain\":\"CORP\",\"names\":[\"Domain Users\",\"Finance\","
                            "\"Engineering\",\"Help Desk\"]}"),
            std::string::npos)
      << groups.out;
  QueryRun alice = Query("user-groups CORP\\\\alice");
  EXPECT_EQ(alice.status, 0);
  EXPECT_EQ(alice.out, "CORP\tDomain Users\tFinance\n");
  QueryRun plain = Query("--plain --json user-groups CORP\\\\bob");
  EXPECT_EQ(plain.out, "{\"domain\":\"CORP\",\"groups\":[\"Domain Users\",\"Engineering\"]}\n");
  EXPECT_EQ(Query("user-groups CORP\\\\nobody").status, 1);
}

TEST_F(ListenerEndToEnd, PayloadKeyIsTheRegistrysValue) {
  agent_.SetRegistry("PayloadKey", "Other987");
  StartAgent();
  // With the agent's key the container decodes: the (failure) answer comes
  // and the connection stays. With another key it does not decode: the
  // agent warns and closes.
  EXPECT_EQ(Query("--key Other987 user-groups CORP\\\\alice").status, 1);
  EXPECT_EQ(agent_.CountEvent("CDCProtocol::Read error encoder getline"), 0);
  EXPECT_EQ(Query("user-groups CORP\\\\alice").status, 3);
  EXPECT_TRUE(agent_.WaitForEvent("CDCProtocol::Read error encoder getline"));
}

}  // namespace
}  // namespace lumisto
