// Samba's JSON authentication audit lines: the recorded ones of a real
// controller, and the damaged and foreign ones a network also sends.
#include "events/samba_json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "events/logon_event.h"
#include "tests/events/event_data.h"

namespace lumisto::events {
namespace {

using testing::ReadEventData;

struct Fact {
  uint32_t eventId;
  bool success;
  std::string domain, user, address;
  int logonType;
  std::string service;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ExpectFact(const LogonEvent& e, const Fact& f) {
  EXPECT_EQ(e.shape, EventShape::kSambaJson);
  EXPECT_EQ(e.eventId, f.eventId);
  EXPECT_EQ(e.success, f.success);
  EXPECT_EQ(e.domain, f.domain);
  EXPECT_EQ(e.user, f.user);
  EXPECT_EQ(e.address, f.address);
  EXPECT_EQ(e.logonType, f.logonType);
  EXPECT_EQ(e.service, f.service);
}

// The controller's lines at auth_json_audit:5, in order: an anonymous
// share list from 127.0.0.25, alice's SMB session from 127.0.0.20, carol's
// wrong password from 127.0.0.21, bob's kinit from 127.0.0.22, dave's
// wrong kinit, bob's SMB session with his ticket from 127.0.0.23, carol's
// session over IPv6; between them the test's own sessions as Administrator
// from 127.0.0.1.
TEST(SambaJson, RecordedLinesOfARealController) {
  const int A = kEventSambaAuthorization, T = kNoLogonType;
  const std::string smb = "SMB2", kdc = "Kerberos KDC";
  const std::string loop = "ipv4:127.0.0.1:", admin = "Administrator";
  const Fact facts[] = {
      {4625, false, "WORKGROUP", "root", "ipv4:127.0.0.25:51657", 3, smb},
      {4624, true, "NT AUTHORITY", "ANONYMOUS LOGON", "ipv4:127.0.0.25:51657", 3, smb},
      {A, true, "NT AUTHORITY", "ANONYMOUS LOGON", "ipv4:127.0.0.25:51657", T, smb},
      {4624, true, "CORP", admin, loop + "58194", 3, smb},
      {A, true, "CORP", admin, loop + "58194", T, smb},
      {4624, true, "CORP", "alice", "ipv4:127.0.0.20:36601", 3, smb},
      {A, true, "CORP", "alice", "ipv4:127.0.0.20:36601", T, smb},
      {4624, true, "CORP", admin, loop + "58196", 3, smb},
      {A, true, "CORP", admin, loop + "58196", T, smb},
      {4625, false, "CORP", "carol", "ipv4:127.0.0.21:36281", 3, smb},
      {4624, true, "CORP", "bob", "ipv4:127.0.0.22:35271", 3, kdc},
      {4625, false, "CORP", "dave", "ipv4:127.0.0.22:39733", 3, kdc},
      {A, true, "CORP", "bob", "ipv4:127.0.0.23:41589", T, smb},
      {4624, true, "CORP", admin, loop + "38928", 3, smb},
      {A, true, "CORP", admin, loop + "38928", T, smb},
      {4624, true, "CORP", "carol", "ipv6:fd00:1ab::23:44197", 3, smb},
      {A, true, "CORP", "carol", "ipv6:fd00:1ab::23:44197", T, smb},
      {4624, true, "CORP", admin, loop + "38940", 3, smb},
      {A, true, "CORP", admin, loop + "38940", T, smb},
  };
  const std::vector<std::string> lines = Lines(ReadEventData("samba-auth-json.log"));
  ASSERT_EQ(lines.size(), std::size(facts));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    LogonEvent e;
    ASSERT_EQ(ParseSambaJson(lines[i], &e), ParseResult::kLogon);
    ExpectFact(e, facts[i]);
    EXPECT_FALSE(e.machineAccount);
    EXPECT_FALSE(e.relayed);
  }
}

TEST(SambaJson, WhatTheLineSaysOfTheAccount) {
  struct Case {
    const char* name;
    int eventId;
    std::string members;
    std::string domain, user;
    bool success, machine, relayed;
  } cases[] = {
      {"became wins over client", 4624,
       R"("status": "NT_STATUS_OK", "clientDomain": "corp", "clientAccount": "Alice",
          "becameDomain": "CORP", "becameAccount": "alice")",
       "CORP", "alice", true, false, false},
      {"client when became is null", 4625,
       R"("status": "NT_STATUS_NO_SUCH_USER", "clientDomain": "CORP", "clientAccount": "x",
          "becameDomain": null, "becameAccount": null)",
       "CORP", "x", false, false, false},
      {"user@REALM without a domain", 4624,
       R"("status": "NT_STATUS_WRONG_PASSWORD", "clientDomain": null,
          "clientAccount": "dave@CORP.EXAMPLE")",
       "CORP.EXAMPLE", "dave", false, false, false},
      {"a machine account", 4624,
       R"("status": "NT_STATUS_OK", "becameDomain": "CORP", "becameAccount": "WS1$")", "CORP",
       "WS1$", true, true, false},
      {"NETLOGON's network logon is relayed", 4624,
       R"("status": "NT_STATUS_OK", "serviceDescription": "SamLogon", "logonType": 3,
          "becameDomain": "CORP", "becameAccount": "erin")",
       "CORP", "erin", true, false, true},
      {"NETLOGON's interactive logon is not", 4624,
       R"("status": "NT_STATUS_OK", "serviceDescription": "SamLogon", "logonType": 2,
          "becameDomain": "CORP", "becameAccount": "erin")",
       "CORP", "erin", true, false, false},
      {"4625 is a failure whatever the status says", 4625,
       R"("status": "NT_STATUS_OK", "becameDomain": "CORP", "becameAccount": "a")", "CORP", "a",
       false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = R"({"type": "Authentication", "Authentication": {"eventId": )" +
                       std::to_string(c.eventId) + ", " + c.members + "}}";
    LogonEvent e;
    ASSERT_EQ(ParseSambaJson(line, &e), ParseResult::kLogon);
    EXPECT_EQ(e.domain, c.domain);
    EXPECT_EQ(e.user, c.user);
    EXPECT_EQ(e.success, c.success);
    EXPECT_EQ(e.machineAccount, c.machine);
    EXPECT_EQ(e.relayed, c.relayed);
  }
}

TEST(SambaJson, ForeignDamagedAndOlderLines) {
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  struct Case {
    const char* name;
    std::string line;
    ParseResult result;
  } cases[] = {
      {"older Samba's prefix",
       R"(  JSON Authentication: {"type": "Authentication", "Authentication": {"eventId": 4624, "status": "NT_STATUS_OK", "becameDomain": "C", "becameAccount": "u"}})",
       ParseResult::kLogon},
      {"a database change", R"({"type": "dsdbChange", "dsdbChange": {"operation": "Modify"}})",
       ParseResult::kOtherEvent},
      {"a password change",
       R"({"type": "passwordChange", "passwordChange": {"eventId": 4723, "status": "NT_STATUS_OK"}})",
       ParseResult::kOtherEvent},
      // Neither names an event id read here: not parsed at all.
      {"no event id", R"({"type": "Authentication", "Authentication": {"status": "NT_STATUS_OK"}})",
       ParseResult::kOtherEvent},
      {"an event id that is text",
       R"({"type": "Authentication", "Authentication": {"eventId": "x", "status": "NT_STATUS_OK"}})",
       ParseResult::kOtherEvent},
      {"an event id that is text, 4624 elsewhere",
       R"({"type": "Authentication", "Authentication": {"eventId": "x", "logonId": "4624"}})",
       ParseResult::kMalformed},
      {"no status", R"({"type": "Authentication", "Authentication": {"eventId": 4624}})",
       ParseResult::kMalformed},
      {"an authorization without an account",
       R"({"type": "Authorization", "Authorization": {"domain": "CORP"}})",
       ParseResult::kMalformed},
      {"cut short", R"({"type": "Authentication", "Authentication": {"eventId": 4624, "sta)",
       ParseResult::kMalformed},
      {"bytes after the object", R"({"type": "x", "x": {"eventId": 4624}} {})",
       ParseResult::kMalformed},
      {"invalid UTF-8", "{\"eventId\": 4624, \"type\": \"\xff\"}", ParseResult::kMalformed},
      {"nested too deep", "{\"eventId\": 4624, \"a\": " + deep + "}", ParseResult::kMalformed},
      {"a type without its object", R"({"type": "Authentication", "eventId": 4624})",
       ParseResult::kOtherShape},
      {"JSON of another program", R"({"level": "info", "msg": "started"})",
       ParseResult::kOtherShape},
      {"JSON of another program naming 4624", R"({"level": "info", "pid": 4624})",
       ParseResult::kOtherShape},
      {"not an object", R"(["type", "Authentication"])", ParseResult::kOtherShape},
      {"a plain line", "  samba version 4.17.12-Debian started.", ParseResult::kOtherShape},
      {"nothing", "", ParseResult::kOtherShape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogonEvent e;
    EXPECT_EQ(ParseSambaJson(c.line, &e), c.result);
  }
}

}  // namespace
}  // namespace lumisto::events
