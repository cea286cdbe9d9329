// Syslog messages cut out of TCP streams in both framings and out of
// datagrams, whatever pieces the bytes arrive in.
#include "events/syslog_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/events/event_data.h"

namespace lumisto::events {
namespace {

using testing::DecodeStream;
using testing::KeptMessages;
using testing::ReadEventData;
using Messages = std::vector<std::string>;

TEST(SyslogFraming, BothFramingsMessageByMessageInEveryPieceSize) {
  struct Case {
    const char* name;
    std::string stream;
    Messages messages;
    FramingCounts counts;  // messages, oversized, malformed, truncated
  } cases[] = {
      {"octet counting", "5 <1>ab3 <2>", {"<1>ab", "<2>"}, {2, 0, 0, 0}},
      {"a counted message holds line ends", "7 <1>a\nb\n", {"<1>a\nb\n"}, {1, 0, 0, 0}},
      {"lines", "<1>a\n<2>b\n", {"<1>a", "<2>b"}, {2, 0, 0, 0}},
      {"CR LF", "<1>a\r\n<2>b\r\n", {"<1>a", "<2>b"}, {2, 0, 0, 0}},
      {"framing chosen per message", "<1>a\n4 <2>b<3>c\n", {"<1>a", "<2>b", "<3>c"}, {3, 0, 0, 0}},
      {"empty lines passed over", "\n\r\n<1>a\n\n", {"<1>a"}, {1, 0, 0, 0}},
      {"digits without a space begin a line", "2024-12-14 x\n", {"2024-12-14 x"}, {1, 0, 0, 0}},
      {"a leading 0 is no length", "0 x\n", {"0 x"}, {1, 0, 0, 0}},
      {"a length of 11 digits", "12345678901 x\n<1>a\n", {"<1>a"}, {1, 0, 1, 0}},
      {"cut in the length", "12", {}, {0, 0, 0, 1}},
      {"cut in a counted message", "9 <1>ab", {}, {0, 0, 0, 1}},
      {"a line without its LF", "<1>a\n<2>b", {"<1>a"}, {1, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    // Whole, byte by byte, and in pieces of a few sizes.
    for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{5}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      SyslogStreamDecoder decoder;
      EXPECT_EQ(DecodeStream(c.stream, piece, &decoder), c.messages);
      EXPECT_EQ(decoder.counts().messages, c.counts.messages);
      EXPECT_EQ(decoder.counts().oversized, c.counts.oversized);
      EXPECT_EQ(decoder.counts().malformed, c.counts.malformed);
      EXPECT_EQ(decoder.counts().truncated, c.counts.truncated);
    }
  }
}

TEST(SyslogFraming, OversizedMessagesAreSkippedAndTheNextOneIsWhole) {
  const size_t max = 16;
  const std::string big(40, 'x');
  struct Case {
    const char* name;
    std::string stream;
  } cases[] = {
      {"counted", "40 " + big + "4 <1>a"},
      {"line", big + "\n<1>a\n"},
  };
  for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      SyslogStreamDecoder decoder(max);
      EXPECT_EQ(DecodeStream(c.stream, piece, &decoder), Messages{"<1>a"});
      EXPECT_EQ(decoder.counts().oversized, 1u);
      EXPECT_EQ(decoder.counts().truncated, 0u);
    }
  }
  // The bound itself is taken, in both framings; one byte more is not.
  const std::string at(max, 'y');
  SyslogStreamDecoder decoder(max);
  EXPECT_EQ(DecodeStream("16 " + at + at + "\r\n" + at + "y\n", 0, &decoder), (Messages{at, at}));
  EXPECT_EQ(decoder.counts().oversized, 1u);
}

TEST(SyslogFraming, AStreamWithoutLineEndsHoldsNoMoreThanTheBound) {
  SyslogStreamDecoder decoder(1024);
  KeptMessages kept;
  const std::string piece(4096, 'z');
  for (int i = 0; i < 256; ++i) {  // 1 MiB
    decoder.Feed(piece, kept);
    EXPECT_LE(decoder.held(), 1024u + 10);
  }
  decoder.Feed("\n<1>a\n", kept);
  EXPECT_EQ(kept.messages, Messages{"<1>a"});
  EXPECT_EQ(decoder.counts().oversized, 1u);
  // Also a huge counted length: skipped as it arrives.
  decoder.Feed("4000000000 ", kept);
  for (int i = 0; i < 16; ++i) decoder.Feed(piece, kept);
  EXPECT_EQ(decoder.held(), 0u);
  EXPECT_EQ(decoder.counts().oversized, 2u);
}

TEST(SyslogFraming, RecordedRsyslogStreamsInArbitraryPieces) {
  struct Case {
    const char* file;
    size_t messages;
  } cases[] = {
      {"rsyslog-imfile-octet-5424.raw", 11},
      {"rsyslog-imfile-lf-forward.raw", 11},
      {"rsyslog-imfile-lf-3164.raw", 11},
      {"rsyslog-uxsock-octet-5424.raw", 54},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string stream = ReadEventData(c.file);
    ASSERT_FALSE(stream.empty());
    const Messages whole = DecodeStream(stream);
    ASSERT_EQ(whole.size(), c.messages);
    for (const std::string& m : whole) EXPECT_EQ(m.substr(0, 1), "<");
    for (size_t piece : {size_t{1}, size_t{13}, size_t{500}, size_t{4096}})
      EXPECT_EQ(DecodeStream(stream, piece), whole);
  }
}

TEST(SyslogFraming, ADatagramIsOneMessage) {
  struct Case {
    std::string datagram;
    std::string message;
  } cases[] = {
      {"<1>a", "<1>a"},
      {"<1>a\n", "<1>a"},
      {"<1>a\r\n", "<1>a"},
      {std::string("<1>a\0", 5), "<1>a"},
      {"\n", ""},
      {"", ""},
      {"<1>a\nb", "<1>a\nb"},  // a line end inside stays
  };
  for (const auto& c : cases) EXPECT_EQ(DatagramMessage(c.datagram), c.message);
  const std::string recorded = ReadEventData("rsyslog-imfile-udp-3164.dgram");
  EXPECT_EQ(DatagramMessage(recorded), recorded);  // rsyslog adds nothing over UDP
}

}  // namespace
}  // namespace lumisto::events
