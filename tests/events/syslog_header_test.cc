// Syslog headers of both RFCs and of what forwarders really write, and
// messages without any.
#include "events/syslog_header.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/events/event_data.h"

namespace lumisto::events {
namespace {

using testing::DecodeStream;
using testing::ReadEventData;

struct Expected {
  SyslogFormat format;
  int facility, severity;
  std::string timestamp, host, app, procId, msgId, structuredData, text;
};

void ExpectMessage(const std::string& message, const Expected& e) {
  SCOPED_TRACE(message);
  SyslogMessage m = ParseSyslog(message);
  EXPECT_EQ(m.format, e.format);
  EXPECT_EQ(m.facility, e.facility);
  EXPECT_EQ(m.severity, e.severity);
  EXPECT_EQ(m.timestamp, e.timestamp);
  EXPECT_EQ(m.host, e.host);
  EXPECT_EQ(m.app, e.app);
  EXPECT_EQ(m.procId, e.procId);
  EXPECT_EQ(m.msgId, e.msgId);
  EXPECT_EQ(m.structuredData, e.structuredData);
  EXPECT_EQ(m.text, e.text);
}

constexpr SyslogFormat k5424 = SyslogFormat::kRfc5424;
constexpr SyslogFormat k3164 = SyslogFormat::kRfc3164;
constexpr SyslogFormat kNone = SyslogFormat::kNone;

TEST(SyslogHeader, Rfc5424) {
  struct Case {
    std::string message;
    Expected e;
  } cases[] = {
      {"<34>1 2003-10-11T22:14:15.003Z mymachine.example.com su - ID47 - \xEF\xBB\xBF'su root' "
       "failed",
       {k5424, 4, 2, "2003-10-11T22:14:15.003Z", "mymachine.example.com", "su", "", "ID47", "",
        "'su root' failed"}},
      {"<165>1 2003-10-11T22:14:15.003Z host app 8710 - "
       "[exampleSDID@32473 iut=\"3\" eventSource=\"Application\"][x@1 a=\"b\\]c\\\"d\"] text",
       {k5424, 20, 5, "2003-10-11T22:14:15.003Z", "host", "app", "8710", "",
        "[exampleSDID@32473 iut=\"3\" eventSource=\"Application\"][x@1 a=\"b\\]c\\\"d\"]", "text"}},
      {"<13>1 - - - - - -", {k5424, 1, 5, "", "", "", "", "", "", ""}},
      {"<13>1 - - - - - [id]", {k5424, 1, 5, "", "", "", "", "", "[id]", ""}},
      {"<13>1 - - - - - - ", {k5424, 1, 5, "", "", "", "", "", "", ""}},
      // An element left open, or a value without its quote: not RFC 5424.
      {"<13>1 - h a - - [id x=\"y] m",
       {k3164, 1, 5, "", "", "", "", "", "", "1 - h a - - [id x=\"y] m"}},
      {"<13>1 - h a - - [id m", {k3164, 1, 5, "", "", "", "", "", "", "1 - h a - - [id m"}},
      {"<13>1 - h a - -x m", {k3164, 1, 5, "", "", "", "", "", "", "1 - h a - -x m"}},
      {"<13>1 - h", {k3164, 1, 5, "", "", "", "", "", "", "1 - h"}},
  };
  for (const auto& c : cases) ExpectMessage(c.message, c.e);
}

TEST(SyslogHeader, Rfc3164AndWhatForwardersWriteInItsPlace) {
  struct Case {
    std::string message;
    Expected e;
  } cases[] = {
      {"<34>Oct 11 22:14:15 mymachine su: 'su root' failed",
       {k3164, 4, 2, "Oct 11 22:14:15", "mymachine", "su", "", "", "", "'su root' failed"}},
      {"<13>Dec  4 01:02:03 dc1 smbd[601]:   {\"a\": 1}",
       {k3164, 1, 5, "Dec  4 01:02:03", "dc1", "smbd", "601", "", "", "  {\"a\": 1}"}},
      // rsyslog's imfile tag has no colon; its forwarding format an RFC 3339 time.
      {"<174>2026-12-14T21:12:28.662567+00:00 vm samba-auth  {}",
       {k3164, 21, 6, "2026-12-14T21:12:28.662567+00:00", "vm", "samba-auth", "", "", "", " {}"}},
      // The tab-separated Windows form: the TAG ends at the tab.
      {"<14>Dec 14 10:00:00 dc1 MSWinEventLog\t1\tSecurity",
       {k3164, 1, 6, "Dec 14 10:00:00", "dc1", "MSWinEventLog", "", "", "", "\t1\tSecurity"}},
      {"<14>Dec 14 10:00:00 dc1 no-tag-ends-here-in-the-first-forty-eight-bytes-of-it",
       {k3164, 1, 6, "Dec 14 10:00:00", "dc1", "", "", "", "",
        "no-tag-ends-here-in-the-first-forty-eight-bytes-of-it"}},
      {"<14>Dec 14 10:00:00 dc1 tag[12 no close",
       {k3164, 1, 6, "Dec 14 10:00:00", "dc1", "", "", "", "", "tag[12 no close"}},
      {"<14>Dec 14 10:00:00 dc1", {k3164, 1, 6, "Dec 14 10:00:00", "dc1", "", "", "", "", ""}},
      // No timestamp that reads: everything after PRI is content.
      {"<14>Foo 14 10:00:00 dc1 a: b",
       {k3164, 1, 6, "", "", "", "", "", "", "Foo 14 10:00:00 dc1 a: b"}},
      {"<14>", {k3164, 1, 6, "", "", "", "", "", "", ""}},
  };
  for (const auto& c : cases) ExpectMessage(c.message, c.e);
}

TEST(SyslogHeader, WithoutAPriTheWholeMessageIsText) {
  for (std::string message : {"  {\"type\": \"Authentication\"}", "dc1\tMSWinEventLog\t1",
                              "<192>Dec 14 10:00:00 h t: x", "<1234>x", "<>x", "<12", "", "<x>1"}) {
    ExpectMessage(message, {kNone, -1, -1, "", "", "", "", "", "", message});
  }
}

TEST(SyslogHeader, RecordedRsyslogForwardsOfSambaLines) {
  struct Case {
    const char* file;
    SyslogFormat format;
    std::string app;
  } cases[] = {
      {"rsyslog-imfile-octet-5424.raw", k5424, "samba-auth"},
      {"rsyslog-imfile-lf-forward.raw", k3164, "samba-auth"},
      {"rsyslog-imfile-lf-3164.raw", k3164, "samba-auth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    for (const std::string& message : DecodeStream(ReadEventData(c.file))) {
      SyslogMessage m = ParseSyslog(message);
      EXPECT_EQ(m.format, c.format);
      EXPECT_EQ(m.facility, 21);  // local5, as imfile was told
      EXPECT_EQ(m.severity, 6);
      EXPECT_EQ(m.host, "vm");
      EXPECT_EQ(m.app, c.app);
      // The line as Samba wrote it, its leading blanks included.
      EXPECT_EQ(m.text.substr(0, 14), c.format == k5424 ? "  {\"timestamp\"" : " {\"timestamp\":");
    }
  }
  // Samba's own syslog lines through rsyslog's socket: the program and its
  // process id in the header.
  int json = 0;
  for (const std::string& message : DecodeStream(ReadEventData("rsyslog-uxsock-octet-5424.raw"))) {
    SyslogMessage m = ParseSyslog(message);
    EXPECT_EQ(m.format, k5424);
    if (m.text.find("{\"timestamp\"") == std::string::npos) continue;
    ++json;
    EXPECT_TRUE(m.app == "smbd" || m.app == "samba") << m.app;
    EXPECT_FALSE(m.procId.empty());
  }
  EXPECT_EQ(json, 10);
}

}  // namespace
}  // namespace lumisto::events
