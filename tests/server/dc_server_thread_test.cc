#include "server/dc_server_thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/first_line.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_sockets.h"
#include "tests/fakes/recording_event_sink.h"
#include "tools/frame.h"

namespace lumisto {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint8_t type, const std::string& body) {
  return peer::BuildFrame(type, reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

OwnedBytes Block(const std::string& bytes) {
  OwnedBytes b(static_cast<uint8_t*>(std::malloc(bytes.size() + 1)));
  std::memcpy(b.get(), bytes.data(), bytes.size());
  return b;
}

class FakeDirectory : public Directory {
 public:
  bool GetUsers(OwnedBytes* text, size_t* length) override { return Answer("users", text, length); }
  bool GetGroups(OwnedBytes* text, size_t* length) override {
    return Answer("groups", text, length);
  }
  bool GetUserGroups(const char* account, OwnedBytes* text, size_t* length) override {
    return Answer(std::string("user-groups ") + account, text, length);
  }
  std::vector<std::string> calls;
  bool ok = true;

 private:
  bool Answer(const std::string& call, OwnedBytes* text, size_t* length) {
    calls.push_back(call);
    if (!ok) return false;
    std::string answer = "CORP+" + call + std::string(1, '\0');
    *text = Block(answer);
    *length = answer.size();
    return true;
  }
};

class DCServerThreadProcTest : public ::testing::Test {
 protected:
  testing::FakeSockets sockets_;
  testing::FakeClock clock_;
  testing::RecordingEventSink events_;
  CBlockingSocket connection_{sockets_, events_};
  CDCProtocol protocol_{events_, clock_};
  FakeDirectory directory_;
  std::vector<uint32_t> sinceAsked_;
  bool cacheOk_ = true;
  RequestHandlers handlers_;

  void SetUp() override {
    connection_.Attach(42);
    handlers_.directory = &directory_;
    handlers_.logonsSince = [this](uint32_t since, SharedBytes* reply) {
      sinceAsked_.push_back(since);
      if (!cacheOk_) return false;
      return reply->Adopt(Block(std::string("\x01\x02\x03\x04"
                                            "D\\bob+\x0a\x00\x00\x02",
                                            14)),
                          14);
    };
  }
  // Serves the scripted requests; returns everything sent.
  Bytes Serve(const std::vector<Bytes>& requests) {
    for (const Bytes& r : requests) sockets_.Incoming(r);
    DCServerThreadProc(connection_, protocol_, handlers_, events_);
    EXPECT_EQ(connection_.handle(), 0);
    EXPECT_EQ(sockets_.Closed(), std::vector<platform::SocketHandle>{42});
    return sockets_.Sent();
  }
};

Bytes Concat(std::vector<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Bytes kFailure = Frame(0, "");

TEST_F(DCServerThreadProcTest, ThreePingsGetThreeFailureFramesOnOneConnection) {
  Bytes sent = Serve({Frame(4, ""), Frame(4, ""), Frame(4, "")});
  EXPECT_EQ(sent, Concat({kFailure, kFailure, kFailure}));
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(DCServerThreadProcTest, UnservedTypesCloseTheConnectionUnanswered) {
  for (uint8_t type : {0, 3, 7, 127, 128, 255}) {
    SCOPED_TRACE(static_cast<int>(type));
    testing::FakeSockets sockets;
    testing::RecordingEventSink events;
    CBlockingSocket connection(sockets, events);
    connection.Attach(9);
    sockets.Incoming(Frame(type, ""));
    sockets.Incoming(Frame(4, ""));  // never read
    DCServerThreadProc(connection, protocol_, handlers_, events);
    EXPECT_TRUE(sockets.Sent().empty());
    EXPECT_EQ(
        events.Events(),
        (std::vector<testing::RecordedEvent>{{2, "DCServerThreadProc communication unknown"}}));
    EXPECT_EQ(sockets.Closed(), std::vector<platform::SocketHandle>{9});
  }
}

TEST_F(DCServerThreadProcTest, LogonsSince) {
  Bytes sent =
      Serve({Frame(6, ""), Frame(6, "\x05\x00"), Frame(6, std::string("\x00\xF1\x53\x65", 4))});
  // No body and a 2-byte body: failure replies; four bytes: little-endian.
  EXPECT_EQ(sinceAsked_, std::vector<uint32_t>{0x6553F100});
  EXPECT_EQ(sent, Concat({kFailure, kFailure,
                          Frame(6, std::string("\x01\x02\x03\x04"
                                               "D\\bob+\x0a\x00\x00\x02",
                                               14))}));
}

TEST_F(DCServerThreadProcTest, LogonsSinceFailureAndNoCache) {
  cacheOk_ = false;
  EXPECT_EQ(Serve({Frame(6, std::string(4, '\0'))}), kFailure);
  testing::FakeSockets sockets;
  CBlockingSocket connection(sockets, events_);
  sockets.Incoming(Frame(6, std::string(4, '\0')));
  DCServerThreadProc(connection, protocol_, RequestHandlers{}, events_);
  EXPECT_EQ(sockets.Sent(), kFailure);
}

TEST_F(DCServerThreadProcTest, DirectoryRequests) {
  Bytes sent =
      Serve({Frame(1, ""), Frame(2, "ignored\n"), Frame(5, "CORP\\alice\r\n"), Frame(5, "")});
  EXPECT_EQ(directory_.calls,
            (std::vector<std::string>{"users", "groups", "user-groups CORP\\alice"}));
  EXPECT_EQ(sent, Concat({Frame(1, "CORP+users\n"), Frame(2, "CORP+groups\n"),
                          Frame(5, "CORP+user-groups CORP\\alice\n"), kFailure}));
}

TEST_F(DCServerThreadProcTest, DirectoryFailureOrNoDirectoryGetsTheFailureReply) {
  directory_.ok = false;
  EXPECT_EQ(Serve({Frame(1, ""), Frame(5, "x")}), Concat({kFailure, kFailure}));
  testing::FakeSockets sockets;
  CBlockingSocket connection(sockets, events_);
  sockets.Incoming(Frame(2, ""));
  DCServerThreadProc(connection, protocol_, RequestHandlers{}, events_);
  EXPECT_EQ(sockets.Sent(), kFailure);
}

// A code page that holds ASCII and "é" (0xE9), for WireEncoding ansi.
bool ToStandIn(std::string_view utf8, std::string* out) {
  out->clear();
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8.substr(i, 2) == "\xC3\xA9") {
      out->push_back('\xE9');
      ++i;
    } else if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      out->push_back(utf8[i]);
    } else {
      return false;
    }
  }
  return true;
}
std::string FromStandIn(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\xE9' ? std::string("\xC3\xA9") : std::string(1, c);
  return out;
}

TEST_F(DCServerThreadProcTest, WireEncodingAnsiReadsAndAnswersInTheCodePage) {
  handlers_.codePage = std::make_shared<CodePageReplies>(events_, clock_, &ToStandIn, &FromStandIn);
  const std::string time("\x01\x02\x03\x04", 4), address("\x0a\x00\x00\x02", 4);
  handlers_.logonsSince = [&](uint32_t, SharedBytes* reply) {
    // 山田 has no place in the code page; José has.
    const std::string logons =
        time + "D\\\xE5\xB1\xB1\xE7\x94\xB0+" + address + "D\\Jos\xC3\xA9+" + address;
    return reply->Adopt(Block(logons), logons.size());
  };
  Bytes sent = Serve({Frame(5, "CORP\\Jos\xE9\r\n"), Frame(6, std::string(4, '\0')), Frame(1, "")});
  // The account is read in the code page and asked for in UTF-8.
  EXPECT_EQ(directory_.calls, (std::vector<std::string>{"user-groups CORP\\Jos\xC3\xA9", "users"}));
  EXPECT_EQ(sent, Concat({Frame(5, "CORP+user-groups CORP\\Jos\xE9\n"),
                          Frame(6, time + "D\\Jos\xE9+" + address), Frame(1, "CORP+users\n")}));
  EXPECT_EQ(events_.Texts(), std::vector<std::string>{
                                 "WireEncoding ansi: 1 names the code page cannot hold were "
                                 "left out of replies, among them D\\\xE5\xB1\xB1\xE7\x94\xB0"});
}

TEST_F(DCServerThreadProcTest, CutRequestEndsTheConnectionAsUnknown) {
  Bytes header = Frame(6, "");
  header[4] = 100;
  header.insert(header.end(), 60, 'x');
  Bytes sent = Serve({header});
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(events_.Texts(), std::vector<std::string>{"DCServerThreadProc communication unknown"});
}

TEST_F(DCServerThreadProcTest, DamagedContainerWarnsTwice) {
  Bytes sent = Serve({Frame(5, std::string("crp1.0\0abc", 10))});
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(events_.Texts(),
            (std::vector<std::string>{"CDCProtocol::Read error encoder getline",
                                      "DCServerThreadProc communication unknown"}));
}

// A text request whose first line passes 64 KiB gets the failure reply,
// whatever its type asks, and the connection goes on.
TEST_F(DCServerThreadProcTest, OverlongFirstLineGetsTheFailureReply) {
  const std::string overlong = std::string(kMaxRequestLine + 1, 'x') + "\n";
  Bytes sent = Serve({Frame(1, overlong), Frame(2, overlong), Frame(5, overlong), Frame(4, "")});
  EXPECT_TRUE(directory_.calls.empty());
  EXPECT_EQ(sent, Concat({kFailure, kFailure, kFailure, kFailure}));
  EXPECT_TRUE(events_.Events().empty());
}

// Requests sent in one write are answered one after the other.
TEST_F(DCServerThreadProcTest, PipelinedRequestsAreAnsweredInOrder) {
  Bytes sent = Serve({Concat({Frame(4, ""), Frame(6, std::string(4, '\0')), Frame(1, "")})});
  EXPECT_EQ(sent, Concat({kFailure,
                          Frame(6, std::string("\x01\x02\x03\x04"
                                               "D\\bob+\x0a\x00\x00\x02",
                                               14)),
                          Frame(1, "CORP+users\n")}));
}

TEST_F(DCServerThreadProcTest, FailedSendEndsTheConnection) {
  sockets_.failSend = true;
  Bytes sent = Serve({Frame(4, ""), Frame(4, "")});
  EXPECT_EQ(sockets_.SendSizes().size(), 1u);  // the second ping is never read
}

TEST_F(DCServerThreadProcTest, SilenceEndsTheConnection) {
  sockets_.IncomingSilence();
  sockets_.Incoming(Frame(4, ""));
  EXPECT_TRUE(Serve({}).empty());
}

}  // namespace
}  // namespace lumisto
