// Windows security events in the classic tab-separated form. The messages
// are the events' English texts laid out as Windows renders them (labels
// and sections of Microsoft's documentation of each event); the forwarder
// turns their tabs and line ends into spaces, and some squeeze the spaces.
#include "events/windows_tabbed.h"

#include <gtest/gtest.h>

#include <string>

#include "events/logon_event.h"
#include "events/syslog_header.h"

namespace lumisto::events {
namespace {

const char k4624[] =
    "An account was successfully logged on.\r\n\r\n"
    "Subject:\r\n\tSecurity ID:\t\tS-1-5-18\r\n\tAccount Name:\t\tDC1$\r\n"
    "\tAccount Domain:\t\tCORP\r\n\tLogon ID:\t\t0x3E7\r\n\r\n"
    "Logon Information:\r\n\tLogon Type:\t\t3\r\n\tRestricted Admin Mode:\t-\r\n"
    "\tVirtual Account:\t\tNo\r\n\tElevated Token:\t\tYes\r\n\r\n"
    "Impersonation Level:\t\tImpersonation\r\n\r\n"
    "New Logon:\r\n\tSecurity ID:\t\tS-1-5-21-1-2-3-1105\r\n\tAccount Name:\t\talice\r\n"
    "\tAccount Domain:\t\tCORP\r\n\tLogon ID:\t\t0x8DCDC\r\n\tLinked Logon ID:\t\t0x0\r\n"
    "\tNetwork Account Name:\t-\r\n\tNetwork Account Domain:\t-\r\n"
    "\tLogon GUID:\t\t{00000000-0000-0000-0000-000000000000}\r\n\r\n"
    "Process Information:\r\n\tProcess ID:\t\t0x0\r\n\tProcess Name:\t\t-\r\n\r\n"
    "Network Information:\r\n\tWorkstation Name:\tWS1\r\n"
    "\tSource Network Address:\t10.0.0.5\r\n\tSource Port:\t\t49152\r\n\r\n"
    "Detailed Authentication Information:\r\n\tLogon Process:\t\tKerberos\r\n"
    "\tAuthentication Package:\tKerberos\r\n\tTransited Services:\t-\r\n"
    "\tPackage Name (NTLM only):\t-\r\n\tKey Length:\t\t0\r\n\r\n"
    "This event is generated when a logon session is created.";

// Version 0 (Windows Server 2008): the logon type before New Logon, an
// anonymous logon, no domain of the subject.
const char k4624v0[] =
    "An account was successfully logged on.\r\n\r\n"
    "Subject:\r\n\tSecurity ID:\t\tS-1-0-0\r\n\tAccount Name:\t\t-\r\n"
    "\tAccount Domain:\t\t-\r\n\tLogon ID:\t\t0x0\r\n\r\nLogon Type:\t\t\t3\r\n\r\n"
    "New Logon:\r\n\tSecurity ID:\t\tS-1-5-7\r\n\tAccount Name:\t\tANONYMOUS LOGON\r\n"
    "\tAccount Domain:\t\tNT AUTHORITY\r\n\tLogon ID:\t\t0x4c0447c\r\n"
    "\tLogon GUID:\t\t{00000000-0000-0000-0000-000000000000}\r\n\r\n"
    "Network Information:\r\n\tWorkstation Name:\tWS2\r\n"
    "\tSource Network Address:\t10.0.0.8\r\n\tSource Port:\t\t3562\r\n\r\n"
    "Detailed Authentication Information:\r\n\tLogon Process:\t\tNtLmSsp \r\n"
    "\tAuthentication Package:\tNTLM\r\n";

const char k4625[] =
    "An account failed to log on.\r\n\r\n"
    "Subject:\r\n\tSecurity ID:\t\tS-1-0-0\r\n\tAccount Name:\t\t-\r\n"
    "\tAccount Domain:\t\t-\r\n\tLogon ID:\t\t0x0\r\n\r\nLogon Type:\t\t\t3\r\n\r\n"
    "Account For Which Logon Failed:\r\n\tSecurity ID:\t\tS-1-0-0\r\n"
    "\tAccount Name:\t\tcarol\r\n\tAccount Domain:\t\tCORP\r\n\r\n"
    "Failure Information:\r\n\tFailure Reason:\t\tUnknown user name or bad password.\r\n"
    "\tStatus:\t\t\t0xC000006D\r\n\tSub Status:\t\t0xC000006A\r\n\r\n"
    "Network Information:\r\n\tWorkstation Name:\tWS3\r\n"
    "\tSource Network Address:\t10.0.0.9\r\n\tSource Port:\t\t50000\r\n";

const char k4768[] =
    "A Kerberos authentication ticket (TGT) was requested.\r\n\r\n"
    "Account Information:\r\n\tAccount Name:\t\tbob\r\n\tSupplied Realm Name:\tCORP.EXAMPLE\r\n"
    "\tUser ID:\t\t\tS-1-5-21-1-2-3-1106\r\n\r\n"
    "Service Information:\r\n\tService Name:\t\tkrbtgt\r\n"
    "\tService ID:\t\tS-1-5-21-1-2-3-502\r\n\r\n"
    "Network Information:\r\n\tClient Address:\t\t::ffff:10.0.0.12\r\n"
    "\tClient Port:\t\t49273\r\n\r\n"
    "Additional Information:\r\n\tTicket Options:\t\t0x40810010\r\n\tResult Code:\t\t0x0\r\n"
    "\tTicket Encryption Type:\t0x12\r\n\tPre-Authentication Type:\t15\r\n\r\n"
    "Certificate Information:\r\n\tCertificate Issuer Name:\t\t\r\n"
    "\tCertificate Serial Number:\t\r\n\tCertificate Thumbprint:\t\t\r\n";

const char k4769[] =
    "A Kerberos service ticket was requested.\r\n\r\n"
    "Account Information:\r\n\tAccount Name:\t\tcarol@CORP.EXAMPLE\r\n"
    "\tAccount Domain:\t\tCORP.EXAMPLE\r\n"
    "\tLogon GUID:\t\t{F85C455E-C66E-205C-6B39-F6C60A7FE453}\r\n\r\n"
    "Service Information:\r\n\tService Name:\t\tWS1$\r\n\tService "
    "ID:\t\tS-1-5-21-1-2-3-2102\r\n\r\n"
    "Network Information:\r\n\tClient Address:\t\t::ffff:10.0.0.13\r\n\tClient "
    "Port:\t\t49272\r\n\r\n"
    "Additional Information:\r\n\tTicket Options:\t\t0x40810000\r\n"
    "\tTicket Encryption Type:\t0x12\r\n\tFailure Code:\t\t0x0\r\n\tTransited Services:\t-\r\n";

const char k4770[] =
    "A Kerberos service ticket was renewed.\r\n\r\n"
    "Account Information:\r\n\tAccount Name:\t\tWS1$@CORP.EXAMPLE\r\n"
    "\tAccount Domain:\t\tCORP.EXAMPLE\r\n\r\n"
    "Service Information:\r\n\tService Name:\t\tkrbtgt\r\n\tService "
    "ID:\t\tS-1-5-21-1-2-3-502\r\n\r\n"
    "Network Information:\r\n\tClient Address:\t\t::ffff:10.0.0.14\r\n\tClient "
    "Port:\t\t49964\r\n\r\n"
    "Additional Information:\r\n\tTicket Options:\t\t0x2\r\n\tTicket Encryption Type:\t0x12\r\n";

// The forwarder's rendering of a message: tabs and line ends to spaces;
// `squeeze` also makes each run of spaces one.
std::string Flatten(const std::string& text, bool squeeze) {
  std::string out;
  for (char c : text) {
    char d = (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
    if (squeeze && d == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(d);
  }
  return out;
}

// A whole message in the tab-separated form, over syslog or bare, the
// text in the data string or in the expanded string after an empty one.
std::string Tabbed(const char* id, const char* logType, const std::string& text, bool syslog = true,
                   bool data = true) {
  std::string fields = std::string("MSWinEventLog\t1\tSecurity\t2174\tThu May 02 10:00:00 2024\t") +
                       id + "\tMicrosoft-Windows-Security-Auditing\tN/A\tN/A\t" + logType +
                       "\tDC1.corp.example\tLogon\t" + (data ? text + "\t\t" : "\t" + text + "\t") +
                       "2174";
  return syslog ? "<13>May  2 10:00:00 10.0.0.2 " + fields : "DC1\t" + fields;
}

TEST(WindowsTabbed, EachEventAsForwardersRenderIt) {
  struct Case {
    const char* id;
    const char* logType;
    const char* text;
    bool success;
    std::string domain, user, address;
    int logonType;
    std::string service;
  } cases[] = {
      {"4624", "Success Audit", k4624, true, "CORP", "alice", "10.0.0.5", 3, "Kerberos"},
      {"4624", "Success Audit", k4624v0, true, "NT AUTHORITY", "ANONYMOUS LOGON", "10.0.0.8", 3,
       "NTLM"},
      {"4625", "Failure Audit", k4625, false, "CORP", "carol", "10.0.0.9", 3, ""},
      {"4768", "Success Audit", k4768, true, "CORP.EXAMPLE", "bob", "::ffff:10.0.0.12",
       kNoLogonType, "krbtgt"},
      {"4769", "Success Audit", k4769, true, "CORP.EXAMPLE", "carol", "::ffff:10.0.0.13",
       kNoLogonType, "WS1$"},
      {"4770", "Success Audit", k4770, true, "CORP.EXAMPLE", "WS1$", "::ffff:10.0.0.14",
       kNoLogonType, "krbtgt"},
  };
  // Each event blanks squeezed or not, over syslog or bare, in the data or
  // the expanded string.
  for (const auto& c : cases) {
    for (int variant = 0; variant < 8; ++variant) {
      bool squeeze = variant & 1, syslog = variant & 2, data = variant & 4;
      std::string message = Tabbed(c.id, c.logType, Flatten(c.text, squeeze), syslog, data);
      SCOPED_TRACE(message);
      LogonEvent e;
      ASSERT_EQ(ParseWindowsTabbed(ParseSyslog(message), &e), ParseResult::kLogon);
      EXPECT_EQ(e.shape, EventShape::kWindowsTabbed);
      EXPECT_EQ(std::to_string(e.eventId), c.id);
      EXPECT_EQ(e.success, c.success);
      EXPECT_EQ(e.domain, c.domain);
      EXPECT_EQ(e.user, c.user);
      EXPECT_EQ(e.address, c.address);
      EXPECT_EQ(e.logonType, c.logonType);
      EXPECT_EQ(e.service, c.service);
    }
  }
}

TEST(WindowsTabbed, ResultCodesDecideKerberosSuccess) {
  struct Case {
    std::string from, to;
    const char* logType;
    bool success;
  } cases[] = {
      {"Result Code:\t\t0x0", "Result Code:\t\t0x6", "Failure Audit", false},
      {"Result Code:\t\t0x0", "Result Code:\t\t0x00000000", "Success Audit", true},
      // Without a result code, the event log type decides.
      {"Result Code:\t\t0x0", "", "Success Audit", true},
      {"Result Code:\t\t0x0", "", "Failure Audit", false},
  };
  for (const auto& c : cases) {
    std::string text = k4768;
    text.replace(text.find(c.from), c.from.size(), c.to);
    LogonEvent e;
    ASSERT_EQ(ParseWindowsTabbed(ParseSyslog(Tabbed("4768", c.logType, Flatten(text, false))), &e),
              ParseResult::kLogon);
    EXPECT_EQ(e.success, c.success) << c.to << " " << c.logType;
  }
}

TEST(WindowsTabbed, OtherEventsShapesAndDamage) {
  struct Case {
    const char* name;
    std::string message;
    ParseResult result;
  } cases[] = {
      {"a logoff", Tabbed("4634", "Success Audit", "An account was logged off."),
       ParseResult::kOtherEvent},
      {"a 4624 without its account", Tabbed("4624", "Success Audit", "Logon Type: 3"),
       ParseResult::kMalformed},
      {"an event id that is no number", Tabbed("46x4", "Success Audit", Flatten(k4624, false)),
       ParseResult::kMalformed},
      {"fields missing", "<13>May  2 10:00:00 h MSWinEventLog\t1\tSecurity\t2174\t4624",
       ParseResult::kMalformed},
      {"the marker inside a word", "<13>May  2 10:00:00 h xMSWinEventLog\t1",
       ParseResult::kOtherShape},
      {"a plain line", "<13>May  2 10:00:00 h sshd[1]: Accepted password",
       ParseResult::kOtherShape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogonEvent e;
    EXPECT_EQ(ParseWindowsTabbed(ParseSyslog(c.message), &e), c.result);
  }
}

}  // namespace
}  // namespace lumisto::events
