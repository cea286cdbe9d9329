// Peers that misbehave, against the real agent on loopback: none of them
// may stop the service, or keep a well-behaved requesting server out for
// longer than the connection limits allow.
//
// The limits are not configurable: the tests that outlast one (a frame's
// or a reply's 30 s, the refusal summary's minute) take that long.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/payload_encoder.h"
#include "server/scrambler.h"
#include "tests/e2e/agent_fixture.h"
#include "tests/fakes/logon_file.h"
#include "tools/frame.h"

namespace lumisto {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes Frame(uint8_t type, const Bytes& body = {}) {
  return peer::BuildFrame(type, body.data(), body.size());
}
Bytes Concat(std::vector<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One reply: its type, or -1 when the agent closed the connection or said
// nothing in time (`*closed` tells which).
int Reply(peer::AgentConnection& c, Bytes* body = nullptr, bool* closed = nullptr) {
  peer::FrameHeader header;
  Bytes reply;
  std::string error;
  if (!c.Receive(&header, &reply, &error)) {
    if (closed != nullptr) *closed = error != "Unable to select socket when reading data.";
    return -1;
  }
  if (body != nullptr) *body = reply;
  return header.type;
}

class HostilePeerEndToEnd : public testing::AgentEndToEnd {
 protected:
  // `clients` pings, each on a connection of its own, all open at once:
  // true when every one is answered.
  bool Served(int clients = 1) {
    std::vector<std::unique_ptr<peer::AgentConnection>> open;
    uint32_t to = 0;
    platform::ParseIPv4("127.0.0.1", &to);
    for (int i = 0; i < clients; ++i) {
      open.push_back(std::make_unique<peer::AgentConnection>(sockets_, 10));
      std::string error;
      if (!open.back()->Connect(to, agent_.port(), 0, &error) ||
          !open.back()->Send(Frame(4), &error) || Reply(*open.back()) != 0)
        return false;
    }
    return true;
  }
  // Tries Served(clients) every 200 ms until it holds or `seconds` have
  // passed; true when it held.
  bool ServedWithin(int seconds, int clients = 1) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    do {
      if (Served(clients)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (Clock::now() < end);
    return false;
  }
};

// TCP is a byte stream: a header in two segments is read whole, and
// requests written together are all answered, in order.
TEST_F(HostilePeerEndToEnd, RequestsWhateverTheSegments) {
  StartAgent();
  auto c = Connect();
  std::string error;
  Bytes ping = Frame(4);
  ASSERT_TRUE(c->Send(Bytes(ping.begin(), ping.begin() + 7), &error)) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(c->Send(Bytes(ping.begin() + 7, ping.end()), &error)) << error;
  EXPECT_EQ(Reply(*c), 0);

  ASSERT_TRUE(c->Send(Concat({Frame(4), Frame(4)}), &error)) << error;
  EXPECT_EQ(Reply(*c), 0);
  EXPECT_EQ(Reply(*c), 0);

  ASSERT_TRUE(c->Send(Concat({Frame(4), Frame(6, peer::LogonsSinceBody(0))}), &error)) << error;
  EXPECT_EQ(Reply(*c), 0);
  Bytes logons;
  EXPECT_EQ(Reply(*c, &logons), 6);
  EXPECT_EQ(logons.size(), 4u);  // the newest time, and no logon
}

// A client that asks for a large reply and never reads it: the reply stalls
// once the socket buffers are full, and after 30 s without progress the
// agent gives up, ends the connection and frees the worker. The reply (about
// 40 MB: 40,000 logons of 1,000-character accounts) is larger than the
// buffers of both ends can hold, however far they grow.
TEST_F(HostilePeerEndToEnd, ClientThatNeverReadsItsReplyIsEnded) {
  std::string file;
  for (int i = 0; i < 40000; ++i) {
    char account[16];
    std::snprintf(account, sizeof account, "D\\u%06d", i);
    file += testing::LogonFileRecord(account + std::string(1000 - std::strlen(account), 'x'),
                                     testing::OctetsOf(0x0A000000u | static_cast<uint32_t>(i)),
                                     0x62D05E00);
  }
  dir_.Write("etc/mapping.dat", file);
  StartAgent();
  auto reader = Connect();
  std::string error;
  ASSERT_TRUE(reader->Send(Frame(6, peer::LogonsSinceBody(0)), &error)) << error;
  std::this_thread::sleep_for(std::chrono::seconds(35));
  // Every worker is free again: ten connections are served at once.
  EXPECT_TRUE(ServedWithin(30, 10));
  // What was sent before the agent gave up arrives, and then the end.
  bool closed = false;
  EXPECT_EQ(Reply(*reader, nullptr, &closed), -1);
  EXPECT_TRUE(closed);
}

// Ten connections that trickle a frame a byte a second hold all ten
// workers at first (a new connection is closed unanswered); within the
// 30 s a frame may take, the agent ends them and serves again.
TEST_F(HostilePeerEndToEnd, TricklingClientsHoldWorkersNoLongerThanAFrame) {
  StartAgent();
  std::vector<std::unique_ptr<peer::AgentConnection>> tricklers;
  Bytes header = Frame(5);
  header[3] = 0x03;  // 1000 bytes promised
  header[4] = 0xE8;
  for (int i = 0; i < 10; ++i) {
    tricklers.push_back(Connect());
    std::string error;
    EXPECT_TRUE(tricklers.back()->Send(header, &error)) << error;
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : tricklers) {
        std::string error;
        c->Send(Bytes{'x'}, &error);
      }
      for (int i = 0; i < 10 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(Served());
  EXPECT_TRUE(ServedWithin(60, 10));
  done = true;
  trickle.join();
  for (auto& c : tricklers) {
    bool closed = false;
    EXPECT_EQ(Reply(*c, nullptr, &closed), -1);
    EXPECT_TRUE(closed);
  }
}

// A 30 MB body of containers whose blocks are nothing but copy items would
// decode to a line of about 240 MB: only the first 64 KiB of it is decoded,
// the request gets the failure reply, and the agent's memory grows by about
// the body.
TEST_F(HostilePeerEndToEnd, RequestThatWouldExpandWithoutBoundGetsTheFailureReply) {
  StartAgent();
  Bytes block = {0, 0, 0, 0, 0xFE, 0xFF, 'a'};
  for (int i = 0; i < 15; ++i) block.insert(block.end(), {0x0F, 0x01});
  while (block.size() + 34 <= kMaxContainerBody) {
    block.insert(block.end(), {0xFF, 0xFF});
    for (int i = 0; i < 16; ++i) block.insert(block.end(), {0x0F, 0x01});
  }
  Bytes body;
  CScrambler scrambler(kDefaultPayloadKey);
  for (int n = 0; n < 3; ++n) {
    body.insert(body.end(), kContainerTag, kContainerTag + sizeof kContainerTag);
    char field[32];
    std::snprintf(field, sizeof field, "%11zu", block.size());
    Bytes rest(field, field + kContainerLengthField);
    rest.insert(rest.end(), block.begin(), block.end());
    scrambler.Scramble(rest.data(), rest.size());
    body.insert(body.end(), rest.begin(), rest.end());
  }
  ASSERT_LE(body.size(), kMaxRequestBody);

  auto c = Connect();
  uint64_t before = agent_.PeakResidentBytes();
  std::string error;
  ASSERT_TRUE(c->Send(Frame(5, body), &error)) << error;
  EXPECT_EQ(Reply(*c), 0);
  // The connection goes on.
  ASSERT_TRUE(c->Send(Frame(4), &error)) << error;
  EXPECT_EQ(Reply(*c), 0);
  uint64_t after = agent_.PeakResidentBytes();
  ASSERT_GT(before, 0u);
  EXPECT_LT(after - before, 3 * body.size()) << "peak resident " << after;
  EXPECT_TRUE(agent_.Running());
}

// Refusals cost little and say little: 200 refused addresses within a
// minute give 60 warnings and, a minute after the first uncounted one, one
// warning with the count of the rest; allowed peers are served meanwhile.
TEST_F(HostilePeerEndToEnd, RefusalWarningsAreBounded) {
  agent_.SetRegistry("AllowedServers", "127.0.0.1");
  StartAgent();
  for (int i = 1; i <= 200; ++i) {
    std::string source = "127.0.1." + std::to_string(i);
    auto refused = Connect(source.c_str());
    bool closed = false;
    EXPECT_EQ(Reply(*refused, nullptr, &closed), -1);
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(Served());
  const std::string summary = "Connection refused from 140 more addresses in the last minute";
  ASSERT_TRUE(agent_.WaitForEvent(summary, 1, 75)) << agent_.EventLog();
  int warnings = 0;
  for (const std::string& text : agent_.Events())
    warnings += text.rfind("Connection refused from 127.0.1.", 0) == 0;
  EXPECT_EQ(warnings, 60);
  EXPECT_EQ(agent_.CountEvent(summary), 1);
}

// A simulated network path that names a FIFO is reported and answered as
// an unreadable file, never waited on.
TEST_F(HostilePeerEndToEnd, SimulatedNetworkThatIsAFifoIsNotWaitedOn) {
  dir_.Write("etc/config.conf",
             "DOMInterval 0\nEXPInterval 0\nMAPInterval 3600\nDCQInterval 0\nDOLIgnore TRUE\n"
             "IPCLifetime 0\nMAPLifetime 0\nDOMMode browser\n");
  dir_.Write("etc/ignore.txt", "");
  dir_.Write("etc/dcenums.txt", "domain CORP { dc DC1 { monitor FALSE } }\n");
  const std::string fifo = dir_.PathOf("network.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  agent_.SetRegistry("SimulatedNetwork", fifo);
  StartAgent();
  auto c = Connect();
  std::string error;
  ASSERT_TRUE(c->Send(Frame(1), &error)) << error;
  EXPECT_EQ(Reply(*c), 0);
  EXPECT_TRUE(
      agent_.WaitForEvent("Simulated network file " + fifo + " unreadable: Not a regular file"));
}

// A byte-order mark before the registry file's first line (AgentPort, here)
// does not hide that line.
TEST_F(HostilePeerEndToEnd, RegistryFileWithAByteOrderMark) {
  agent_.SetRegistryPrefix("\xEF\xBB\xBF");
  StartAgent();
  EXPECT_TRUE(Served());
  EXPECT_EQ(agent_.CountEvent("Agent port not found. Using 10240."), 0);
}

// AgentPort values that name no port: the agent says so and listens on
// 10240, in a network of its own so that the port is surely free.
TEST_F(HostilePeerEndToEnd, AgentPortThatIsNoPort) {
  struct Case {
    const char* value;  // null: absent
    const char* warning;
  };
  const Case cases[] = {
      {"abc", "Agent port 0 is not a port number. Using 10240."},
      {"0", "Agent port 0 is not a port number. Using 10240."},
      {"70000", "Agent port 70000 is not a port number. Using 10240."},
      {nullptr, "Agent port not found. Using 10240."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "absent");
    testing::TempDir dir("own-network");
    testing::AgentProcess agent(dir.path());
    agent.SetOwnNetwork();
    if (c.value != nullptr) agent.SetRegistry("AgentPort", c.value);
    std::string error;
    ASSERT_TRUE(agent.Start(&error)) << error;
    EXPECT_EQ(agent.ListeningPorts(), std::vector<uint16_t>{10240});
    EXPECT_TRUE(agent.WaitForEvent(c.warning)) << agent.EventLog();
    EXPECT_EQ(agent.Stop(), 0);
  }
}

}  // namespace
}  // namespace lumisto
