// What every platform::Sockets promises of a connection, as a typed test
// suite. An implementation's tests instantiate it with a harness:
//
//   struct Harness {
//     platform::Sockets& sockets();
//     // A connected socket whose peer sends `bytes` and then closes.
//     platform::SocketHandle PeerSendsThenCloses(const std::string& bytes);
//     // A connected socket whose peer stays connected and says nothing.
//     platform::SocketHandle SilentPeer();
//     // What the peer of `s` has received, once `count` bytes have arrived.
//     std::string PeerReceived(platform::SocketHandle s, size_t count);
//   };
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/socket.h"

namespace lumisto::testing {

template <typename Harness>
class SocketsContract : public ::testing::Test {
 protected:
  Harness harness_;
};

TYPED_TEST_SUITE_P(SocketsContract);

TYPED_TEST_P(SocketsContract, ReceivesWhatThePeerSentThenItsClose) {
  platform::Sockets& sockets = this->harness_.sockets();
  const std::string sent = "hello, requesting server" + std::string(70000, 'z');
  platform::SocketHandle s = this->harness_.PeerSendsThenCloses(sent);
  ASSERT_NE(s, platform::kInvalidSocket);
  ASSERT_NE(s, 0u);
  std::string received;
  char buffer[4096];
  for (;;) {
    ASSERT_EQ(sockets.Wait(s, platform::WaitFor::kReadable, 10), 1);
    int n = sockets.Receive(s, buffer, sizeof buffer);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(sockets.Close(s));
}

TYPED_TEST_P(SocketsContract, WaitOnASilentPeerTimesOut) {
  platform::Sockets& sockets = this->harness_.sockets();
  platform::SocketHandle s = this->harness_.SilentPeer();
  ASSERT_NE(s, platform::kInvalidSocket);
  // 0 only looks.
  EXPECT_EQ(sockets.Wait(s, platform::WaitFor::kReadable, 0), 0);
  EXPECT_TRUE(sockets.Close(s));
}

TYPED_TEST_P(SocketsContract, SentBytesReachThePeer) {
  platform::Sockets& sockets = this->harness_.sockets();
  platform::SocketHandle s = this->harness_.SilentPeer();
  ASSERT_NE(s, platform::kInvalidSocket);
  const std::string text = "4F" + std::string(30000, 'r');
  size_t done = 0;
  while (done < text.size()) {
    ASSERT_EQ(sockets.Wait(s, platform::WaitFor::kWritable, 10), 1);
    int n = sockets.Send(s, text.data() + done, static_cast<int>(text.size() - done));
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
  EXPECT_EQ(this->harness_.PeerReceived(s, text.size()), text);
  EXPECT_TRUE(sockets.Close(s));
}

// A peer that stops reading must not hold the sender: Send takes what there
// is room for and returns, and once it takes nothing the socket is not
// writable either (so the sender's Wait, with its time limit, is what waits).
TYPED_TEST_P(SocketsContract, SendToAPeerThatDoesNotReadNeverWaits) {
  platform::Sockets& sockets = this->harness_.sockets();
  platform::SocketHandle s = this->harness_.SilentPeer();
  ASSERT_NE(s, platform::kInvalidSocket);
  const std::string piece(1 << 20, 'p');
  for (int i = 0; i < 16; ++i) {
    int n = sockets.Send(s, piece.data(), static_cast<int>(piece.size()));
    ASSERT_GE(n, 0);
    ASSERT_LE(n, static_cast<int>(piece.size()));
    if (n == 0) {
      EXPECT_EQ(sockets.Wait(s, platform::WaitFor::kWritable, 0), 0);
      break;
    }
  }
  EXPECT_TRUE(sockets.Close(s));
}

// The listener asks whether a busy worker's peer has gone: only a close
// whose bytes have all been received counts.
TYPED_TEST_P(SocketsContract, PeerClosedOnlyOnceEverythingIsReceived) {
  platform::Sockets& sockets = this->harness_.sockets();
  platform::SocketHandle s = this->harness_.PeerSendsThenCloses("abc");
  ASSERT_NE(s, platform::kInvalidSocket);
  EXPECT_FALSE(sockets.PeerClosed(s));
  char buffer[8];
  std::string received;
  while (received.size() < 3 && sockets.Wait(s, platform::WaitFor::kReadable, 10) == 1) {
    int n = sockets.Receive(s, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(received, "abc");
  EXPECT_TRUE(sockets.PeerClosed(s));
  EXPECT_TRUE(sockets.PeerClosed(s));  // looking takes nothing
  EXPECT_EQ(sockets.Receive(s, buffer, sizeof buffer), 0);
  EXPECT_TRUE(sockets.Close(s));

  platform::SocketHandle silent = this->harness_.SilentPeer();
  ASSERT_NE(silent, platform::kInvalidSocket);
  EXPECT_FALSE(sockets.PeerClosed(silent));
  EXPECT_TRUE(sockets.Close(silent));
}

REGISTER_TYPED_TEST_SUITE_P(SocketsContract, ReceivesWhatThePeerSentThenItsClose,
                            WaitOnASilentPeerTimesOut, SentBytesReachThePeer,
                            SendToAPeerThatDoesNotReadNeverWaits,
                            PeerClosedOnlyOnceEverythingIsReceived);

}  // namespace lumisto::testing
