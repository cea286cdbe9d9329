#include "server/dc_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/first_line.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_sockets.h"
#include "tests/fakes/recording_event_sink.h"
#include "tools/frame.h"

namespace lumisto {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint8_t type, const Bytes& body) {
  return peer::BuildFrame(type, body.data(), body.size());
}
Bytes Frame(uint8_t type, const std::string& body) {
  return Frame(type, Bytes(body.begin(), body.end()));
}
Bytes Header(uint8_t type, uint32_t declared) {
  Bytes h = Frame(type, Bytes{});
  h[1] = static_cast<uint8_t>(declared >> 24);
  h[2] = static_cast<uint8_t>(declared >> 16);
  h[3] = static_cast<uint8_t>(declared >> 8);
  h[4] = static_cast<uint8_t>(declared);
  return h;
}
Bytes Prefix(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}
Bytes Suffix(const Bytes& b, size_t from) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.end());
}
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ReadResult {
  int32_t count;
  uint8_t type;
  std::string body;  // raw bytes, or the text
  uint32_t length;
  bool hasBody;
};

class DCProtocolTest : public ::testing::Test {
 protected:
  testing::FakeSockets sockets_;
  testing::FakeClock clock_;
  testing::RecordingEventSink events_;
  CBlockingSocket socket_{sockets_, events_};
  CReceiveStream stream_{socket_};
  CDCProtocol protocol_{events_, clock_};

  ReadResult Read(CDCProtocol& protocol) {
    uint8_t type = 99;
    OwnedBytes body;
    uint32_t length = 99;
    int32_t count = protocol.Read(stream_, &type, &body, &length);
    ReadResult r{count, type, "", length, body != nullptr};
    if (body) r.body.assign(reinterpret_cast<char*>(body.get()), length);
    return r;
  }
  ReadResult Read() { return Read(protocol_); }
};

struct ReadCase {
  const char* name;
  std::vector<Bytes> chunks;  // what arrives, one receive each at most
  int32_t count;
  uint8_t type;
  std::string body;
  std::vector<std::string> warnings;
};

TEST_F(DCProtocolTest, ReadExamples) {
  const std::string alice = "CORP\\alice";
  const Bytes container =
      peer::TextRequestBody(alice, kDefaultPayloadKey, /*plain=*/false);  // with CR LF
  const Bytes crlfFirst = peer::TextRequestBody("", kDefaultPayloadKey, false);
  // Cut short: the container promises more body than it holds.
  Bytes damaged = Prefix(container, container.size() - 1);
  const ReadCase cases[] = {
      {"ping, empty body", {Frame(4, "")}, 14, 4, "", {}},
      {"logons since, 4 raw bytes", {Frame(6, Bytes{1, 2, 3, 4})}, 18, 6, "\x01\x02\x03\x04", {}},
      {"raw body kept as it is",
       {Frame(6, std::string("a\r\n\0b", 5))},
       19,
       6,
       std::string("a\r\n\0b", 5),
       {}},
      {"wrong marker", {Concat({0x50}, Bytes(13, 0))}, -1, 0, "", {}},
      {"closed after 13 bytes of a header", {Prefix(Frame(4, ""), 13)}, -1, 0, "", {}},
      {"header in two receives", {Prefix(Frame(4, ""), 7), Suffix(Frame(4, ""), 7)}, 14, 4, "", {}},
      {"nothing at all", {}, -1, 0, "", {}},
      {"100 declared, 60 sent, closed", {Concat(Header(6, 100), Bytes(60, 'x'))}, 74, 0, "", {}},
      {"container text",
       {Frame(5, container)},
       static_cast<int32_t>(14 + container.size()),
       5,
       alice,
       {}},
      {"plain text without LF", {Frame(5, alice)}, 24, 5, alice, {}},
      {"plain text, first line only", {Frame(1, "one\r\ntwo\n")}, 23, 1, "one", {}},
      {"text up to a NUL in the line", {Frame(5, std::string("ab\0cd", 5))}, 19, 5, "ab", {}},
      {"decoded text begins with CR LF",
       {Frame(5, crlfFirst)},
       static_cast<int32_t>(14 + crlfFirst.size()),
       0,
       "",
       {"CDCProtocol::Read error encoder getline"}},
      {"damaged container",
       {Frame(5, damaged)},
       static_cast<int32_t>(14 + damaged.size()),
       0,
       "",
       {"CDCProtocol::Read error encoder getline"}},
      {"empty text body", {Frame(1, "")}, 14, 1, "", {}},
      {"type with the high bit", {Frame(200, "")}, 14, 200, "", {}},
      {"first receive holds two messages: the first",
       {Concat(Frame(6, Bytes{1, 2, 3, 4}), Frame(4, ""))},
       18,
       6,
       "\x01\x02\x03\x04",
       {}},
      {"declared 32 MiB + 1",
       {Header(5, kMaxRequestBody + 1)},
       14,
       0,
       "",
       {"CDCProtocol::Read error malloc when asking for 33554433 bytes"}},
      {"declared 300000000",
       {Header(6, 300000000)},
       14,
       0,
       "",
       {"CDCProtocol::Read error malloc when asking for 300000000 bytes"}},
      {"declared 4294967295",
       {Header(6, 0xFFFFFFFF)},
       14,
       0,
       "",
       {"CDCProtocol::Read error malloc when asking for 4294967295 bytes"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSockets sockets;
    testing::RecordingEventSink events;
    CBlockingSocket socket(sockets, events);
    CReceiveStream stream(socket);
    CDCProtocol protocol(events, clock_);
    for (const Bytes& chunk : c.chunks) sockets.Incoming(chunk);
    uint8_t type = 99;
    OwnedBytes body;
    uint32_t length = 99;
    EXPECT_EQ(protocol.Read(stream, &type, &body, &length), c.count);
    EXPECT_EQ(type, c.type);
    if (c.type != 0 && !c.body.empty()) {
      ASSERT_TRUE(body);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(body.get()), length), c.body);
      if (!IsRawMessageType(c.type)) {
        EXPECT_EQ(body[length], '\0');
      }
    } else {
      EXPECT_FALSE(body);
      EXPECT_EQ(length, 0u);
    }
    EXPECT_EQ(events.Texts(), c.warnings);
    for (const auto& e : events.Events()) EXPECT_EQ(e.type, kEventWarning);
    EXPECT_EQ(sockets.ReceiveSizes().empty() ? 0 : sockets.ReceiveSizes()[0], 128);
  }
}

TEST_F(DCProtocolTest, BodyArrivesInPiecesOfAtMost4096Bytes) {
  Bytes body(10000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
  sockets_.Incoming(Frame(6, body));
  ReadResult r = Read();
  EXPECT_EQ(r.count, 10014);
  EXPECT_EQ(r.type, 6);
  EXPECT_EQ(r.body, std::string(body.begin(), body.end()));
  // 128 first (114 of the body), then the rest of the body in 4096-byte pieces.
  EXPECT_EQ(sockets_.ReceiveSizes(), (std::vector<int>{128, 4096, 4096, 10000 - 114 - 8192}));
}

// Between requests the peer may stay silent for 300 s; once a frame has
// begun, every wait is bounded by what is left of the frame's 30 s.
TEST_F(DCProtocolTest, SilenceBeforeAFrameAndTheFramesOwnTime) {
  sockets_.IncomingSilence();
  EXPECT_EQ(Read().count, -1);
  EXPECT_EQ(sockets_.WaitTimeouts(), std::vector<int>{300});

  // Each wait takes 10 s of the clock; the body trickles in a byte at a time.
  testing::FakeSockets sockets;
  CBlockingSocket socket(sockets, events_);
  CReceiveStream stream(socket);
  sockets.maxReceiveChunk = 1;
  sockets.OnReadableWait([this] { clock_.Advance(10); });
  sockets.Incoming(Concat(Header(6, 8), Bytes(8, 'x')));
  uint8_t type = 99;
  OwnedBytes body;
  uint32_t length = 0;
  EXPECT_EQ(protocol_.Read(stream, &type, &body, &length), -1);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(sockets.WaitTimeouts(), (std::vector<int>{300, 30, 20, 10}));

  // The same frame in time: the next frame starts with 30 s of its own.
  testing::FakeSockets quick;
  CBlockingSocket quickSocket(quick, events_);
  CReceiveStream quickStream(quickSocket);
  quick.maxReceiveChunk = 5;
  quick.OnReadableWait([this] { clock_.Advance(1); });
  quick.Incoming(Concat(Concat(Header(6, 8), Bytes(8, 'x')), Frame(4, "")));
  EXPECT_EQ(protocol_.Read(quickStream, &type, &body, &length), 22);
  EXPECT_EQ(type, 6);
  EXPECT_EQ(protocol_.Read(quickStream, &type, &body, &length), 14);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(quick.WaitTimeouts(), (std::vector<int>{300, 30, 29, 28, 27, 300, 30, 29}));
}

TEST_F(DCProtocolTest, ReceiveFailureDuringBodyReturnsMinusOne) {
  sockets_.Incoming(Concat(Header(6, 8), Bytes{1, 2}));
  sockets_.IncomingReceiveError();
  ReadResult r = Read();
  EXPECT_EQ(r.count, -1);
  EXPECT_EQ(r.type, 0);
  EXPECT_FALSE(r.hasBody);
}

TEST_F(DCProtocolTest, ExactlyThirtyTwoMiBIsAccepted) {
  sockets_.Incoming(Concat(Header(6, kMaxRequestBody), Bytes(kMaxRequestBody, 7)));
  ReadResult r = Read();
  EXPECT_EQ(r.type, 6);
  EXPECT_EQ(r.length, kMaxRequestBody);
  EXPECT_TRUE(events_.Events().empty());
}

int allocations = 0;
int failAllocation = 0;
void* CountingAllocate(size_t n) {
  return ++allocations == failAllocation ? nullptr : std::malloc(n);
}

TEST_F(DCProtocolTest, FailedAllocationsAreReported) {
  struct Case {
    int fail;       // which allocation fails: 1 body, 2 line, 3 result
    int32_t count;  // without a body buffer, the body is not taken
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {1, 14, {"CDCProtocol::Read error malloc when asking for 12 bytes"}},
      {2, 26, {}},
      {3, 26, {"CDCProtocol::Read error malloc 2 when asking for 10 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    testing::FakeSockets sockets;
    testing::RecordingEventSink events;
    CBlockingSocket socket(sockets, events);
    CReceiveStream stream(socket);
    CDCProtocol protocol(events, clock_);
    protocol.SetAllocatorForTest(&CountingAllocate);
    allocations = 0;
    failAllocation = c.fail;
    sockets.Incoming(Frame(5, "CORP\\alice\r\n"));
    uint8_t type = 99;
    OwnedBytes body;
    uint32_t length = 99;
    EXPECT_EQ(protocol.Read(stream, &type, &body, &length), c.count);
    EXPECT_EQ(type, 0);
    EXPECT_FALSE(body);
    EXPECT_EQ(events.Texts(), c.warnings);
  }
}

TEST_F(DCProtocolTest, ReadsSuccessiveMessagesOfOneConnection) {
  for (int i = 0; i < 3; ++i) sockets_.Incoming(Frame(4, ""));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Read().type, 4);
  EXPECT_EQ(Read().count, 0 - 1);  // closed
}

// TCP delivers a byte stream: however the peer's bytes are cut into
// receives, the same messages come out, in order, and nothing of one
// message is lost to the one before it.
TEST_F(DCProtocolTest, MessagesWhateverTheSegments) {
  const std::string alice = "CORP\\alice";
  Bytes body(5000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 13);
  const Bytes stream =
      Concat(Concat(Concat(Frame(4, ""), Frame(6, body)),
                    Frame(5, peer::TextRequestBody(alice, kDefaultPayloadKey, /*plain=*/false))),
             Concat(Frame(1, ""), Frame(6, Bytes{9, 8, 7, 6})));
  for (int chunk : {1, 2, 7, 13, 14, 15, 100, 127, 128, 129, 4096, 100000}) {
    SCOPED_TRACE(chunk);
    testing::FakeSockets sockets;
    testing::RecordingEventSink events;
    CBlockingSocket socket(sockets, events);
    CReceiveStream in(socket);
    sockets.maxReceiveChunk = chunk;
    sockets.Incoming(stream);
    std::vector<std::pair<int, std::string>> got;
    for (;;) {
      uint8_t type = 99;
      OwnedBytes text;
      uint32_t length = 0;
      if (protocol_.Read(in, &type, &text, &length) < 1) break;
      got.emplace_back(type, text ? std::string(reinterpret_cast<char*>(text.get()), length) : "");
    }
    EXPECT_EQ(got,
              (std::vector<std::pair<int, std::string>>{{4, ""},
                                                        {6, std::string(body.begin(), body.end())},
                                                        {5, alice},
                                                        {1, ""},
                                                        {6, "\x09\x08\x07\x06"}}));
    EXPECT_TRUE(events.Events().empty());
    for (int size : sockets.ReceiveSizes()) EXPECT_LE(size, 4096);
  }
}

// Only the first line of a text is used: a longer first line than 64 KiB is
// refused with the request's type kept (the caller answers it with the
// failure reply), and the connection's next request still comes.
TEST_F(DCProtocolTest, OverlongFirstLineIsFlagged) {
  sockets_.Incoming(Frame(5, std::string(kMaxRequestLine + 1, 'a') + "\n"));
  sockets_.Incoming(Frame(5, std::string(kMaxRequestLine, 'b') + "\nsecond line"));
  sockets_.Incoming(Frame(4, ""));
  uint8_t type = 0;
  OwnedBytes text;
  uint32_t length = 0;
  bool tooLong = false;
  EXPECT_EQ(protocol_.Read(stream_, &type, &text, &length, &tooLong),
            static_cast<int32_t>(14 + kMaxRequestLine + 2));
  EXPECT_EQ(type, 5);
  EXPECT_TRUE(tooLong);
  EXPECT_FALSE(text);
  ASSERT_GT(protocol_.Read(stream_, &type, &text, &length, &tooLong), 0);
  EXPECT_FALSE(tooLong);
  EXPECT_EQ(length, kMaxRequestLine);
  EXPECT_EQ(Read().type, 4);
  EXPECT_TRUE(events_.Events().empty());
}

// --- Write

TEST_F(DCProtocolTest, WriteFailureReplyIsTheBareHeader) {
  EXPECT_EQ(protocol_.Write(socket_, MSG_FAILURE, nullptr, 0), 14);
  EXPECT_EQ(sockets_.Sent(), (Bytes{0x4F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sockets_.SendSizes(), std::vector<int>{14});
}

TEST_F(DCProtocolTest, WriteTextAddsLineFeedAndDropsTheNul) {
  const char text[] = "CORP+alice";
  EXPECT_EQ(protocol_.Write(socket_, MSG_USERS, reinterpret_cast<const uint8_t*>(text), 11), 25);
  Bytes expected = Frame(1, "CORP+alice\n");
  EXPECT_EQ(expected[4], 11);
  EXPECT_EQ(sockets_.Sent(), expected);
  EXPECT_EQ(sockets_.SendSizes(), std::vector<int>{25});  // one send
}

TEST_F(DCProtocolTest, WriteTextStopsAtTheGivenLength) {
  // No NUL within the bytes given: the text ends with them.
  const uint8_t text[] = {'a', 'b', 'c', 'X', 'X'};
  EXPECT_EQ(protocol_.Write(socket_, MSG_GROUPS, text, 3), 18);
  EXPECT_EQ(sockets_.Sent(), Frame(2, "abc\n"));
}

TEST_F(DCProtocolTest, WriteRawBodiesUnchangedAndLongOnesAfterTheHeader) {
  Bytes small = {0, 0, 0, 5, '\0', '\n'};
  EXPECT_EQ(protocol_.Write(socket_, MSG_LOGONS_SINCE, small.data(), 6), 20);
  EXPECT_EQ(sockets_.Sent(), Frame(6, small));
  EXPECT_EQ(sockets_.SendSizes(), std::vector<int>{20});

  testing::FakeSockets sockets;
  CBlockingSocket socket(sockets, events_);
  Bytes big(114, 'b');  // header and body make 128: no longer one send
  EXPECT_EQ(protocol_.Write(socket, MSG_LOGONS_SINCE, big.data(), 114), 128);
  EXPECT_EQ(sockets.Sent(), Frame(6, big));
  EXPECT_EQ(sockets.SendSizes(), (std::vector<int>{14, 114}));
}

TEST_F(DCProtocolTest, WriteRefusesOverlongText) {
  std::string text(kMaxReplyText + 1, 'x');
  EXPECT_EQ(protocol_.Write(socket_, MSG_USERS, reinterpret_cast<const uint8_t*>(text.c_str()),
                            static_cast<uint32_t>(text.size() + 1)),
            -1);
  EXPECT_EQ(events_.Texts(), std::vector<std::string>{"CDCProtocol::Write error encoder putline"});
  EXPECT_TRUE(sockets_.SendSizes().empty());

  // The longest allowed text goes out.
  testing::FakeSockets sockets;
  CBlockingSocket socket(sockets, events_);
  text.pop_back();
  EXPECT_EQ(protocol_.Write(socket, MSG_USERS, reinterpret_cast<const uint8_t*>(text.c_str()),
                            static_cast<uint32_t>(text.size() + 1)),
            static_cast<int32_t>(14 + kMaxReplyText + 1));
}

TEST_F(DCProtocolTest, WriteSocketFailuresGiveMinusOneWithoutMessage) {
  sockets_.failSend = true;
  EXPECT_EQ(protocol_.Write(socket_, MSG_FAILURE, nullptr, 0), -1);
  testing::FakeSockets sockets;
  CBlockingSocket socket(sockets, events_);
  sockets.sendTimesOut = true;
  EXPECT_EQ(protocol_.Write(socket, MSG_USERS, reinterpret_cast<const uint8_t*>("a"), 2), -1);
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(DCProtocolTest, WriteStopsAfterSixMisses) {
  // Each SendAll gives up after six sends that move nothing; Write gives up
  // after six such SendAll calls: a reply not sent whole is a failure.
  sockets_.zeroSends = 36;
  Bytes body = {1, 2, 3, 4};
  EXPECT_EQ(protocol_.Write(socket_, MSG_LOGONS_SINCE, body.data(), 4), -1);
  EXPECT_EQ(sockets_.SendSizes().size(), 36u);

  testing::FakeSockets sockets;
  CBlockingSocket socket(sockets, events_);
  sockets.zeroSends = 35;
  EXPECT_EQ(protocol_.Write(socket, MSG_LOGONS_SINCE, body.data(), 4), 18);
}

}  // namespace
}  // namespace lumisto
