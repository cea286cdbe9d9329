#include "server/blocking_socket.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "tests/fakes/fake_sockets.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto {
namespace {

class BlockingSocketTest : public ::testing::Test {
 protected:
  testing::FakeSockets sockets_;
  testing::RecordingEventSink events_;
  CBlockingSocket socket_{sockets_, events_};

  // The text of the exception `call` throws, or "" when it throws none.
  static std::string Thrown(const std::function<void()>& call) {
    try {
      call();
    } catch (const CBlockingSocketException& e) {
      return e.message();
    }
    return "";
  }
};

TEST_F(BlockingSocketTest, FailuresThrowTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeSockets&)> arrange;
    std::function<void(CBlockingSocket&)> call;
    const char* text;
  };
  char buffer[8];
  const Case cases[] = {
      {"create", [](auto& s) { s.failCreate = true; }, [](auto& c) { c.Create(); },
       "Unable to create socket."},
      {"bind", [](auto& s) { s.failBind = 1; }, [](auto& c) { c.Bind(SocketAddress{}); },
       "Unable to bind address."},
      {"listen", [](auto& s) { s.failListen = true; }, [](auto& c) { c.Listen(); },
       "Unable to listen to socket."},
      {"accept", [](auto& s) { s.Shutdown(); },
       [](auto& c) {
         CBlockingSocket other = c;
         c.Accept(other, nullptr);
       },
       "Unable to accept connection."},
      {"close", [](auto& s) { s.failClose = true; }, [](auto& c) { c.Close(); },
       "Unable to close socket."},
      {"send wait", [](auto& s) { s.sendTimesOut = true; }, [&](auto& c) { c.Send("x", 1, 300); },
       "Unable to select socket when sending data."},
      {"send", [](auto& s) { s.failSend = true; }, [&](auto& c) { c.Send("x", 1, 300); },
       "Unable to send data through socket."},
      {"receive wait", [](auto& s) { s.IncomingSilence(); },
       [&](auto& c) { c.Receive(buffer, sizeof buffer, 300); },
       "Unable to select socket when reading data."},
      {"receive", [](auto& s) { s.IncomingReceiveError(); },
       [&](auto& c) { c.Receive(buffer, sizeof buffer, 300); },
       "Unable to receive data through socket."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSockets sockets;
    CBlockingSocket socket(sockets, events_);
    c.arrange(sockets);
    EXPECT_EQ(Thrown([&] { c.call(socket); }), c.text);
  }
}

TEST_F(BlockingSocketTest, SetOptionFailureIsReportedOncePerOptionAndCreateGoesOn) {
  sockets_.failSetOption = 2;
  EXPECT_EQ(Thrown([&] { socket_.Create(); }), "");
  EXPECT_NE(socket_.handle(), 0);
  EXPECT_EQ(events_.Count("webserver setsockopt error"), 2);
  EXPECT_EQ(events_.Events()[0].type, kEventError);
}

TEST_F(BlockingSocketTest, ListenBacklogIsFive) {
  socket_.Create();
  socket_.Listen();
  EXPECT_EQ(sockets_.lastBacklog, 5);
}

TEST_F(BlockingSocketTest, CloseClearsTheHandleAndCleanupThenDoesNothing) {
  socket_.Create();
  platform::SocketHandle h = socket_.handle();
  socket_.Close();
  EXPECT_EQ(socket_.handle(), 0);
  socket_.Cleanup();
  EXPECT_EQ(sockets_.Closed(), std::vector<platform::SocketHandle>{h});
}

TEST_F(BlockingSocketTest, FailedCloseKeepsTheHandle) {
  socket_.Create();
  platform::SocketHandle h = socket_.handle();
  sockets_.failClose = true;
  EXPECT_NE(Thrown([&] { socket_.Close(); }), "");
  EXPECT_EQ(socket_.handle(), h);
}

TEST_F(BlockingSocketTest, ReceiveOnClosedConnectionReturnsZero) {
  socket_.Create();
  char buffer[4];
  EXPECT_EQ(socket_.Receive(buffer, sizeof buffer, 300), 0);
  EXPECT_EQ(sockets_.WaitTimeouts(), std::vector<int>{300});
}

TEST_F(BlockingSocketTest, SendAll) {
  socket_.Create();
  // Zero bytes: one send of nothing.
  EXPECT_EQ(socket_.SendAll("", 0, 300), 0);
  EXPECT_EQ(sockets_.SendSizes(), std::vector<int>{0});
  // Pieces of 3: sent whole.
  sockets_.maxSendChunk = 3;
  EXPECT_EQ(socket_.SendAll("abcdefgh", 8, 300), 8);
  EXPECT_EQ(sockets_.Sent(), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
}

TEST_F(BlockingSocketTest, SendAllGivesUpAfterTheSixthSendThatMovesNothing) {
  socket_.Create();
  sockets_.zeroSends = 6;
  EXPECT_EQ(socket_.SendAll("abc", 3, 300), 0);
  EXPECT_EQ(sockets_.SendSizes().size(), 6u);

  testing::FakeSockets sockets;
  CBlockingSocket socket(sockets, events_);
  socket.Create();
  sockets.zeroSends = 5;  // the sixth send gets through
  EXPECT_EQ(socket.SendAll("abc", 3, 300), 3);
}

// Over real sockets on loopback: connection, time-out, peer close.
TEST(BlockingSocketPosix, LoopbackConnection) {
  platform::Sockets& sockets = *testing::RealSystem().sockets;
  testing::RecordingEventSink events;
  CBlockingSocket listener(sockets, events);
  listener.Create();
  listener.Bind(SocketAddress::FromHost(0x7F000001, 0));
  listener.Listen();
  SocketAddress bound;
  ASSERT_TRUE(sockets.LocalAddress(listener.handle(), &bound));

  CBlockingSocket client(sockets, events);
  client.Create();
  client.Connect(SocketAddress::FromHost(0x7F000001, bound.HostPort()));
  CBlockingSocket served(sockets, events);
  SocketAddress peer;
  listener.Accept(served, &peer);
  EXPECT_EQ(platform::FormatIPv4(peer.address), "127.0.0.1");

  EXPECT_EQ(client.SendAll("ping", 4, 5), 4);
  char buffer[16];
  EXPECT_EQ(served.Receive(buffer, sizeof buffer, 5), 4);
  // Nothing more arrives: a time limit of 0 seconds gives up at once.
  try {
    served.Receive(buffer, sizeof buffer, 0);
    ADD_FAILURE() << "no time-out";
  } catch (const CBlockingSocketException& e) {
    EXPECT_EQ(e.message(), "Unable to select socket when reading data.");
  }
  client.Close();
  EXPECT_EQ(served.Receive(buffer, sizeof buffer, 5), 0);
  served.Close();
  listener.Close();
  EXPECT_TRUE(events.Events().empty());
}

TEST(SocketAddressText, FormatAndParse) {
  uint32_t a = 0;
  ASSERT_TRUE(platform::ParseIPv4("192.168.1.2", &a));
  EXPECT_EQ(platform::FormatIPv4(a), "192.168.1.2");
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&a);
  EXPECT_EQ(bytes[0], 192);
  EXPECT_EQ(bytes[3], 2);
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.x", "1..2.3", " 1.2.3.4",
                          "1.2.3.4 ", "1.2.3.0004"})
    EXPECT_FALSE(platform::ParseIPv4(bad, &a)) << bad;
  SocketAddress s = SocketAddress::FromHost(0x0A000002, 10240);
  EXPECT_EQ(platform::FormatIPv4(s.address), "10.0.0.2");
  EXPECT_EQ(s.HostPort(), 10240);
  EXPECT_EQ(s.family, 2);
}

}  // namespace
}  // namespace lumisto
