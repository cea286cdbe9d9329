// TCP sockets over the loopback interface: connections, waits, closes and
// the listener's port rules the agent relies on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/network.h"
#include "platform/win32/sockets.h"

namespace lumisto {
namespace {

using platform::kInvalidSocket;
using platform::SocketAddress;
using platform::SocketHandle;
using platform::SocketOption;
using platform::WaitFor;

constexpr uint32_t kLoopback = 0x7F000001;

// Typed over the implementation, as the contracts of tests/contracts/ are,
// so that what holds for every Sockets can join them.
// Every handle a test makes is closed by the fixture.
template <typename Implementation>
class Win32SocketsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::StartNetworkSystem()); }
  void TearDown() override {
    for (SocketHandle s : open_) sockets_.Close(s);
  }

  SocketHandle Keep(SocketHandle s) {
    if (s != kInvalidSocket) open_.push_back(s);
    return s;
  }
  void Forget(SocketHandle s) { std::erase(open_, s); }

  // A socket listening on a loopback port the system chose, set up as the
  // agent's listener is; `*port` receives the port.
  SocketHandle Listener(uint16_t* port) {
    SocketHandle s = Keep(sockets_.CreateTcp());
    EXPECT_NE(s, kInvalidSocket);
    EXPECT_TRUE(sockets_.SetOption(s, SocketOption::kReuseAddress, 1));
    EXPECT_TRUE(sockets_.Bind(s, SocketAddress::FromHost(kLoopback, 0)));
    EXPECT_TRUE(sockets_.Listen(s, 5));
    SocketAddress bound;
    EXPECT_TRUE(sockets_.LocalAddress(s, &bound));
    *port = bound.HostPort();
    return s;
  }

  // A connected pair: `client` connected to the listener, `server` accepted.
  void Connect(SocketHandle listener, uint16_t port, SocketHandle* client, SocketHandle* server,
               SocketAddress* peer = nullptr) {
    *client = Keep(sockets_.CreateTcp());
    ASSERT_NE(*client, kInvalidSocket);
    ASSERT_TRUE(sockets_.Connect(*client, SocketAddress::FromHost(kLoopback, port)));
    *server = Keep(sockets_.Accept(listener, peer));
    ASSERT_NE(*server, kInvalidSocket);
  }

  std::string ReceiveText(SocketHandle s) {
    char buffer[64];
    int n = sockets_.Receive(s, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

  Implementation sockets_;
  std::vector<SocketHandle> open_;
};
using SocketsImplementations = ::testing::Types<platform::Win32Sockets>;
TYPED_TEST_SUITE(Win32SocketsTest, SocketsImplementations);

TYPED_TEST(Win32SocketsTest, LoopbackConnectionCarriesDataBothWays) {
  uint16_t port;
  SocketHandle listener = this->Listener(&port);
  ASSERT_NE(port, 0);
  SocketHandle client, server;
  SocketAddress peer;
  this->Connect(listener, port, &client, &server, &peer);
  // No handle is 0: the agent takes 0 for "no socket".
  for (SocketHandle s : {listener, client, server}) EXPECT_NE(s, 0);

  SocketAddress clientAddress;
  ASSERT_TRUE(this->sockets_.LocalAddress(client, &clientAddress));
  EXPECT_EQ(peer.family, 2);
  EXPECT_EQ(peer.HostAddress(), kLoopback);
  EXPECT_EQ(peer.HostPort(), clientAddress.HostPort());

  EXPECT_TRUE(this->sockets_.SetOption(server, SocketOption::kNoDelay, 1));
  EXPECT_EQ(this->sockets_.Wait(client, WaitFor::kWritable, 5), 1);
  EXPECT_EQ(this->sockets_.Send(client, "ping", 4), 4);
  EXPECT_EQ(this->sockets_.Wait(server, WaitFor::kReadable, 5), 1);
  EXPECT_EQ(this->ReceiveText(server), "ping");
  EXPECT_EQ(this->sockets_.Send(server, "pong", 4), 4);
  EXPECT_EQ(this->sockets_.Wait(client, WaitFor::kReadable, 5), 1);
  EXPECT_EQ(this->ReceiveText(client), "pong");
}

TYPED_TEST(Win32SocketsTest, WaitForSilentPeerTimesOut) {
  uint16_t port;
  SocketHandle listener = this->Listener(&port);
  SocketHandle client, server;
  this->Connect(listener, port, &client, &server);
  EXPECT_EQ(this->sockets_.Wait(server, WaitFor::kReadable, 0), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(this->sockets_.Wait(server, WaitFor::kReadable, 1), 0);
  // The wait lasts the time asked, not less (a limit taken as milliseconds
  // or microseconds would return at once).
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TYPED_TEST(Win32SocketsTest, ClosedPeerMakesTheSocketReadableWithNothingToRead) {
  uint16_t port;
  SocketHandle listener = this->Listener(&port);
  SocketHandle client, server;
  this->Connect(listener, port, &client, &server);
  ASSERT_TRUE(this->sockets_.Close(client));
  this->Forget(client);
  EXPECT_EQ(this->sockets_.Wait(server, WaitFor::kReadable, 5), 1);
  char byte;
  EXPECT_EQ(this->sockets_.Receive(server, &byte, 1), 0);
}

TYPED_TEST(Win32SocketsTest, FailuresAreReportedNotThrown) {
  uint16_t port;
  SocketHandle listener = this->Listener(&port);
  SocketHandle closed = this->sockets_.CreateTcp();
  ASSERT_TRUE(this->sockets_.Close(closed));
  char byte = 0;
  EXPECT_EQ(this->sockets_.Send(closed, &byte, 1), -1);
  EXPECT_EQ(this->sockets_.Receive(closed, &byte, 1), -1);
  EXPECT_EQ(this->sockets_.Wait(closed, WaitFor::kReadable, 0), -1);
  EXPECT_FALSE(this->sockets_.Close(closed));

  // Accepting on a socket that does not listen, connecting where nothing
  // listens (the listener closed, its port free again).
  SocketHandle idle = this->Keep(this->sockets_.CreateTcp());
  EXPECT_EQ(this->sockets_.Accept(idle, nullptr), kInvalidSocket);
  ASSERT_TRUE(this->sockets_.Close(listener));
  this->Forget(listener);
  EXPECT_FALSE(this->sockets_.Connect(idle, SocketAddress::FromHost(kLoopback, port)));

  SocketHandle s = this->Keep(this->sockets_.CreateTcp());
  EXPECT_EQ(this->sockets_.Send(s, &byte, -1), -1);
  EXPECT_EQ(this->sockets_.Receive(s, &byte, -1), -1);
}

// The listener's port: busy while another socket listens on it (the agent
// then retries), free again at once after the listener has closed, even
// with a connection it closed first still winding down.
TYPED_TEST(Win32SocketsTest, ListeningPortIsBusyUntilClosedThenFreeAtOnce) {
  uint16_t port;
  SocketHandle listener = this->Listener(&port);
  SocketHandle second = this->Keep(this->sockets_.CreateTcp());
  ASSERT_TRUE(this->sockets_.SetOption(second, SocketOption::kReuseAddress, 1));
  EXPECT_FALSE(this->sockets_.Bind(second, SocketAddress::FromHost(kLoopback, port)));

  SocketHandle client, server;
  this->Connect(listener, port, &client, &server);
  // The server's end closes first, as the agent's does, and waits out the
  // connection's last packets.
  ASSERT_TRUE(this->sockets_.Close(server));
  this->Forget(server);
  ASSERT_TRUE(this->sockets_.Close(listener));
  this->Forget(listener);
  char byte;
  EXPECT_EQ(this->sockets_.Receive(client, &byte, 1), 0);

  SocketHandle again = this->Keep(this->sockets_.CreateTcp());
  ASSERT_TRUE(this->sockets_.SetOption(again, SocketOption::kReuseAddress, 1));
  EXPECT_TRUE(this->sockets_.Bind(again, SocketAddress::FromHost(kLoopback, port)));
  EXPECT_TRUE(this->sockets_.Listen(again, 5));
}

}  // namespace
}  // namespace lumisto
