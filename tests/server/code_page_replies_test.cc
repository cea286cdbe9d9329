// Replies in a code page (WireEncoding ansi): every name converted, a name
// the code page cannot hold left out rather than turned into another, the
// layout the requesting server reads kept, and the names left out reported
// at most once a minute. The code page here is a stand-in, Latin-1, so that
// the same cases run on every system; the system's own is tested under Wine
// (tests/win32/unicode_names_test.cc).
#include "server/code_page_replies.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto {
namespace {

// Latin-1: U+0000 to U+00FF, one byte each; nothing else.
bool ToLatin1(std::string_view utf8, std::string* out) {
  out->clear();
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      out->push_back(static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F)));
    } else {
      return false;
    }
  }
  return true;
}

std::string FromLatin1(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

const std::string kJose = "Jos\xC3\xA9";                 // José, in Latin-1
const std::string kYamada = "\xE5\xB1\xB1\xE7\x94\xB0";  // 山田, not
const std::string kTanaka = "\xE7\x94\xB0\xE4\xB8\xAD";  // 田中, not
const std::string kLukasz = "\xC5\x81ukasz";             // Łukasz, not
const std::string kNul(1, '\0');

class CodePageRepliesTest : public ::testing::Test {
 protected:
  // The body of a reply of `type` as it goes out; "<failure>" when the
  // failure reply goes instead.
  std::string Encode(uint8_t type, const std::string& body) {
    OwnedBytes block(static_cast<uint8_t*>(std::malloc(body.size() + 1)));
    std::memcpy(block.get(), body.data(), body.size());
    size_t length = body.size();
    if (!replies_.Encode(type, &block, &length)) return "<failure>";
    return std::string(reinterpret_cast<const char*>(block.get()), length);
  }

  testing::FakeClock clock_;
  testing::RecordingEventSink events_;
  CodePageReplies replies_{events_, clock_, &ToLatin1, &FromLatin1};
};

TEST_F(CodePageRepliesTest, TextRepliesKeepWhatTheCodePageHolds) {
  const struct {
    const char* name;
    uint8_t type;
    std::string in, out;
    int leftOut;
  } cases[] = {
      {"ASCII only", 1, "CORP+alice+bob++TEST+carol" + kNul, "CORP+alice+bob++TEST+carol" + kNul,
       0},
      {"converted", 1, "CORP+" + kJose + "+bob" + kNul, "CORP+Jos\xE9+bob" + kNul, 0},
      // 山田 and 田中 would both be "??": neither goes out.
      {"entries left out", 1, "CORP+" + kYamada + "+alice+" + kTanaka + "++TEST+" + kLukasz + kNul,
       "CORP+alice++TEST" + kNul, 3},
      {"a domain left out with its entries", 2, "CORP+G1++" + kYamada + "+G2+G3++TEST+G4" + kNul,
       "CORP+G1++TEST+G4" + kNul, 1},
      // Empty names stay as the requesting server reads them.
      {"a domain without entries", 2, "CORP++TEST+" + kJose + kNul, "CORP++TEST+Jos\xE9" + kNul, 0},
      {"a user's groups", 5, "CORP+" + kLukasz + "+Domain Users" + kNul, "CORP+Domain Users" + kNul,
       1},
      {"no domain left", 5, kYamada + "+G1" + kNul, "<failure>", 1},
      {"types that carry no names", 4, kYamada, kYamada, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    clock_.Advance(CodePageReplies::kPeriodSeconds);
    EXPECT_EQ(Encode(c.type, c.in), c.out);
    if (c.leftOut == 0) {
      EXPECT_TRUE(events_.Events().empty());
    } else {
      ASSERT_EQ(events_.Events().size(), 1u);
      EXPECT_EQ(events_.Events()[0].type, kEventWarning);
      EXPECT_EQ(events_.Events()[0].text.rfind("WireEncoding ansi: " + std::to_string(c.leftOut) +
                                                   " names the code page cannot hold were left "
                                                   "out of replies, among them ",
                                               0),
                0u)
          << events_.Events()[0].text;
    }
  }
}

TEST_F(CodePageRepliesTest, LogonsLeaveOutAccountsTheCodePageCannotHold) {
  // Addresses with a "+" (43) and bytes past ASCII in them: they are no
  // text and go as they are.
  const std::string time("\x65\x00\x00\x01", 4);
  const std::string address1("\x0a\x2b\xc8\x01", 4), address2("\xc0\xa8\x2b\xff", 4),
      address3("\x0a\x00\x00\x03", 4);
  const std::string in = time + "CORP\\" + kJose + "+" + address1 + "CORP\\" + kYamada + "+" +
                         address2 + "CORP\\bob+" + address3;
  EXPECT_EQ(Encode(6, in), time + "CORP\\Jos\xE9+" + address1 + "CORP\\bob+" + address3);
  EXPECT_EQ(events_.Texts(),
            std::vector<std::string>{"WireEncoding ansi: 1 names the code page cannot hold were "
                                     "left out of replies, among them CORP\\" +
                                     kYamada});
  // The time alone: no logon since.
  EXPECT_EQ(Encode(6, time), time);
  // Not laid out as logons past some point: that part goes as it came.
  EXPECT_EQ(Encode(6, time + "CORP\\bob+\x01"), time + "CORP\\bob+\x01");
}

TEST_F(CodePageRepliesTest, NamesLeftOutAreReportedAtMostOnceAMinute) {
  const std::string reply = "CORP+" + kYamada + "+" + kTanaka + kNul;
  Encode(1, reply);
  Encode(1, reply);
  clock_.Advance(CodePageReplies::kPeriodSeconds - 1);
  Encode(2, "CORP+" + kLukasz + kNul);
  EXPECT_EQ(events_.Events().size(), 1u);
  // A minute after the report, the next name left out reports everything
  // counted since, and the first of them.
  clock_.Advance(1);
  Encode(1, "CORP+" + kLukasz + kNul);
  EXPECT_EQ(events_.Texts(),
            (std::vector<std::string>{
                "WireEncoding ansi: 2 names the code page cannot hold were left out of replies, "
                "among them " +
                    kYamada,
                "WireEncoding ansi: 4 names the code page cannot hold were left out of replies, "
                "among them " +
                    kYamada}));
}

TEST_F(CodePageRepliesTest, RequestsAreReadInTheCodePage) {
  EXPECT_EQ(replies_.Decode("CORP\\Jos\xE9"), "CORP\\" + kJose);
  EXPECT_EQ(replies_.Decode("alice"), "alice");
  EXPECT_EQ(replies_.Decode(nullptr), "");
}

TEST(WireEncoding, Values) {
  const struct {
    const char* text;
    bool known;
    bool codePage;
  } cases[] = {
      {"ansi", true, true},     {" ANSI ", true, true},      {"Ansi\r\n", true, true},
      {"utf8", true, false},    {"UTF-8", true, false},      {"", true, false},
      {"latin1", false, false}, {"ansi utf8", false, false},
  };
  for (const auto& c : cases) {
    bool codePage = !c.codePage;
    EXPECT_EQ(ParseWireEncoding(c.text, &codePage), c.known) << c.text;
    if (c.known) {
      EXPECT_EQ(codePage, c.codePage) << c.text;
    }
  }
}

}  // namespace
}  // namespace lumisto
