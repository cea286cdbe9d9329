// Which events become logons, and in which form; then the whole road from
// recorded rsyslog streams to logons.
#include "events/logon_acceptance.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "events/logon_event.h"
#include "events/syslog_framing.h"
#include "events/syslog_header.h"
#include "platform/socket.h"
#include "tests/events/event_data.h"

namespace lumisto::events {
namespace {

using Kind = ClientAddress::Kind;
using testing::DecodeStream;
using testing::ReadEventData;

LogonEvent Event(uint32_t id, bool success, const std::string& domain, const std::string& user,
                 const std::string& address, int logonType = 3) {
  LogonEvent e;
  e.eventId = id;
  e.success = success;
  e.logonType = logonType;
  e.address = address;
  SetAccount(user, domain, &e);
  return e;
}

// The address as text, to compare: "v4 A.B.C.D" or "v6 ADDR", "" otherwise.
std::string AddressText(const ClientAddress& c) {
  if (c.kind == Kind::kIpv4) return "v4 " + platform::FormatIPv4(c.ipv4);
  if (c.kind == Kind::kIpv6) return "v6 " + platform::FormatIPv6(c.ipv6);
  return "";
}

TEST(LogonAcceptance, ReasonsAccountsAndAddresses) {
  LogonEvent relayed = Event(4624, true, "CORP", "erin", "ipv4:10.0.0.30:445");
  relayed.relayed = true;
  struct Case {
    const char* name;
    LogonEvent event;
    PassOver passOver;
    std::string account, address;
    bool machine, loopback;
  } cases[] = {
      {"Samba IPv4", Event(4624, true, "CORP", "alice", "ipv4:127.0.0.20:36601"), PassOver::kNone,
       "CORP\\alice", "v4 127.0.0.20", false, true},
      {"Samba IPv6", Event(4624, true, "CORP", "carol", "ipv6:fd00:1ab::23:44197"), PassOver::kNone,
       "CORP\\carol", "v6 fd00:1ab::23", false, false},
      {"Samba's unspecified IPv6", Event(0, true, "CORP", "x", "ipv6::::0"), PassOver::kNoAddress,
       "CORP\\x", "", false, false},
      {"Windows IPv4-mapped", Event(4768, true, "CORP.EXAMPLE", "bob", "::ffff:10.0.0.12", -1),
       PassOver::kNone, "CORP.EXAMPLE\\bob", "v4 10.0.0.12", false, false},
      {"Windows bare IPv4", Event(4624, true, "CORP", "dan", "10.0.0.5", 10), PassOver::kNone,
       "CORP\\dan", "v4 10.0.0.5", false, false},
      {"IPv6 loopback", Event(4624, true, "CORP", "dan", "::1", 2), PassOver::kNone, "CORP\\dan",
       "v6 ::1", false, true},
      {"IPv6 with a zone", Event(4769, true, "CORP", "dan", "fe80::1%12", -1), PassOver::kNone,
       "CORP\\dan", "v6 fe80::1", false, false},
      {"a machine account is kept, flagged", Event(4624, true, "CORP", "WS1$", "10.0.0.5"),
       PassOver::kNone, "CORP\\WS1$", "v4 10.0.0.5", true, false},
      {"failure", Event(4625, false, "CORP", "carol", "10.0.0.9"), PassOver::kFailed, "CORP\\carol",
       "", false, false},
      {"service logon", Event(4624, true, "CORP", "svc", "-", 5), PassOver::kLogonType, "CORP\\svc",
       "", false, false},
      {"clear-text network logon", Event(4624, true, "CORP", "web", "10.0.0.5", 8),
       PassOver::kLogonType, "CORP\\web", "", false, false},
      {"a ticket has no logon type", Event(4770, true, "C", "u", "10.0.0.5", -1), PassOver::kNone,
       "C\\u", "v4 10.0.0.5", false, false},
      {"no user", Event(4624, true, "CORP", "", "10.0.0.5"), PassOver::kNoAccount, "", "", false,
       false},
      {"user -", Event(4624, true, "CORP", "-", "10.0.0.5"), PassOver::kNoAccount, "", "", false,
       false},
      {"no domain", Event(4771, true, "", "dave", "10.0.0.5", -1), PassOver::kNoAccount, "", "",
       false, false},
      {"anonymous", Event(4624, true, "NT AUTHORITY", "ANONYMOUS LOGON", "10.0.0.8"),
       PassOver::kWellKnownAccount, "NT AUTHORITY\\ANONYMOUS LOGON", "", false, false},
      {"guest", Event(4624, true, "CORP", "guest", "10.0.0.8"), PassOver::kWellKnownAccount,
       "CORP\\guest", "", false, false},
      {"window manager", Event(4624, true, "Window Manager", "DWM-1", "-", 2),
       PassOver::kWellKnownAccount, "Window Manager\\DWM-1", "", false, false},
      {"font driver", Event(4624, true, "Font Driver Host", "umfd-0", "-", 2),
       PassOver::kWellKnownAccount, "Font Driver Host\\umfd-0", "", false, false},
      {"a ticket for the KDC's own", Event(4769, true, "CORP", "krbtgt", "10.0.0.5", -1),
       PassOver::kWellKnownAccount, "CORP\\krbtgt", "", false, false},
      {"relayed", relayed, PassOver::kRelayed, "CORP\\erin", "", false, false},
      {"address -", Event(4624, true, "CORP", "dan", "-"), PassOver::kNoAddress, "CORP\\dan", "",
       false, false},
      {"no address", Event(4624, true, "CORP", "dan", ""), PassOver::kNoAddress, "CORP\\dan", "",
       false, false},
      {"0.0.0.0", Event(4624, true, "CORP", "dan", "0.0.0.0"), PassOver::kNoAddress, "CORP\\dan",
       "", false, false},
      {"a name, not an address", Event(4624, true, "CORP", "dan", "WS1"), PassOver::kNoAddress,
       "CORP\\dan", "", false, false},
      {"a broken address", Event(4624, true, "CORP", "dan", "ipv6:zz::1:5"), PassOver::kNoAddress,
       "CORP\\dan", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventLogon logon = JudgeLogonEvent(c.event);
    EXPECT_EQ(PassOverName(logon.passOver), std::string(PassOverName(c.passOver)));
    EXPECT_EQ(logon.account, c.account);
    if (c.passOver == PassOver::kNone) {
      EXPECT_EQ(AddressText(logon.client), c.address);
      EXPECT_EQ(logon.loopback, c.loopback);
    }
    EXPECT_EQ(logon.machineAccount, c.machine);
  }
}

// Every recorded stream, decoded, read and judged as the receiver will:
// the logons of alice, bob (Kerberos only) and carol (IPv6) come out, the
// failures and the anonymous logon do not, and the test's own
// Administrator sessions come from loopback.
TEST(LogonAcceptance, RecordedControllerLinesEndToEnd) {
  struct Case {
    const char* file;
    bool datagram;
    size_t messages;
    std::map<std::string, size_t> results;   // ParseResultName -> count
    std::map<std::string, size_t> passOver;  // PassOverName -> count
  } cases[] = {
      // auth_json_audit:5 written to its own file, lines as rsyslog's imfile reads them.
      {"samba-auth-json.log",
       false,
       19,
       {{"logon", 19}},
       {{"none", 14}, {"failed", 3}, {"well-known account", 2}, {"logon type", 0}}},
      // auth_json_audit:3 forwarded by rsyslog in three framings and formats.
      {"rsyslog-imfile-octet-5424.raw", false, 11, {{"logon", 11}}, {{"none", 8}, {"failed", 3}}},
      {"rsyslog-imfile-lf-forward.raw", false, 11, {{"logon", 11}}, {{"none", 8}, {"failed", 3}}},
      {"rsyslog-imfile-lf-3164.raw", false, 11, {{"logon", 11}}, {{"none", 8}, {"failed", 3}}},
      // Samba's own syslog, with its other lines: another shape.
      {"rsyslog-uxsock-octet-5424.raw",
       false,
       54,
       {{"logon", 10}, {"other shape", 44}},
       {{"none", 7}, {"failed", 3}}},
      {"rsyslog-imfile-udp-3164.dgram", true, 1, {{"logon", 1}}, {{"none", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string data = ReadEventData(c.file);
    std::vector<std::string> messages;
    if (c.datagram)
      messages.emplace_back(DatagramMessage(data));
    else
      messages = DecodeStream(data);
    ASSERT_EQ(messages.size(), c.messages);
    std::map<std::string, size_t> results, passOver;
    std::map<std::string, std::string> accountAt;  // address -> account, as the cache keeps it
    for (const std::string& message : messages) {
      LogonEvent e;
      ParseResult r = ParseLogonEvent(ParseSyslog(message), &e);
      ++results[ParseResultName(r)];
      if (r != ParseResult::kLogon) continue;
      EventLogon logon = JudgeLogonEvent(e);
      ++passOver[PassOverName(logon.passOver)];
      if (logon.passOver != PassOver::kNone) continue;
      EXPECT_FALSE(logon.machineAccount);
      // Every client of the recording came from 127.0.0.0/8 or fd00:1ab::23.
      EXPECT_EQ(logon.loopback, AddressText(logon.client).substr(0, 7) == "v4 127.");
      accountAt[AddressText(logon.client)] = logon.account;
    }
    for (const auto& [name, count] : c.results) EXPECT_EQ(results[name], count) << name;
    for (const auto& [name, count] : c.passOver) EXPECT_EQ(passOver[name], count) << name;
    if (c.datagram) continue;
    EXPECT_EQ(accountAt["v4 127.0.0.20"], "CORP\\alice");
    EXPECT_EQ(accountAt["v4 127.0.0.22"], "CORP\\bob");
    EXPECT_EQ(accountAt["v6 fd00:1ab::23"], "CORP\\carol");
    EXPECT_EQ(accountAt["v4 127.0.0.1"], "CORP\\Administrator");
    EXPECT_EQ(accountAt.count("v4 127.0.0.21"), 0u);  // carol's wrong password
    EXPECT_EQ(accountAt.count("v4 127.0.0.25"), 0u);  // anonymous
  }
}

}  // namespace
}  // namespace lumisto::events
