// Windows security events as JSON forwarders write them: the flat layout,
// Winlogbeat's nested ones, and the XML's own structure. The lines follow
// each forwarder's documented field names and Microsoft's documentation of
// each event's data fields; no real Windows controller was at hand.
#include "events/windows_json.h"

#include <gtest/gtest.h>

#include <string>

#include "events/logon_event.h"

namespace lumisto::events {
namespace {

// The flat layout of im_msvistalog with to_json(): system fields and data
// fields side by side (the Subject's account is the reporting one, not
// the one that logged on).
std::string Flat(const std::string& id, const std::string& type, const std::string& data) {
  return R"({"EventTime":"2024-05-02 10:00:00","Hostname":"DC1.corp.example",)"
         R"("Keywords":-9214364837600034816,"EventType":")" +
         type + R"(","SeverityValue":2,"Severity":"INFO","EventID":)" + id +
         R"(,"SourceName":"Microsoft-Windows-Security-Auditing","Version":2,"Task":12544,)"
         R"("RecordNumber":211,"Channel":"Security","Message":"An account was successfully )"
         R"(logged on.\r\n\r\nSubject:\r\n\tSecurity ID:\t\tS-1-5-18\r\n",)"
         R"("SubjectUserSid":"S-1-5-18","SubjectUserName":"DC1$","SubjectDomainName":"CORP",)" +
         data +
         R"(,"EventReceivedTime":"2024-05-02 10:00:01","SourceModuleName":"eventlog",)"
         R"("SourceModuleType":"im_msvistalog"})";
}

// Winlogbeat 7 and 8: under "winlog", the id as text.
std::string Winlogbeat(const std::string& id, const std::string& outcome,
                       const std::string& keyword, const std::string& data) {
  return R"({"@timestamp":"2024-05-02T10:00:00.000Z","event":{"code":")" + id +
         R"(","kind":"event","provider":"Microsoft-Windows-Security-Auditing","outcome":")" +
         outcome + R"("},"winlog":{"channel":"Security","event_id":")" + id +
         R"(","provider_name":"Microsoft-Windows-Security-Auditing",)"
         R"("computer_name":"DC1.corp.example","keywords":[")" +
         keyword + R"("],"event_data":{)" + data + R"(}},"host":{"name":"dc1"}})";
}

// The XML's structure.
std::string Xml(const std::string& id, const std::string& data) {
  return R"({"Event":{"System":{"Provider":{"Name":"Microsoft-Windows-Security-Auditing"},)"
         R"("EventID":)" +
         id + R"(,"Version":0,"Channel":"Security","Computer":"DC1"},"EventData":{)" + data + "}}}";
}

TEST(WindowsJson, EachLayoutAndEvent) {
  struct Case {
    const char* name;
    std::string line;
    uint32_t eventId;
    bool success;
    std::string domain, user, address;
    int logonType;
    std::string service;
    bool machine;
  } cases[] = {
      {"flat 4624, network",
       Flat("4624", "AUDIT_SUCCESS",
            R"("TargetUserSid":"S-1-5-21-1-2-3-1105",)"
            R"("TargetUserName":"alice","TargetDomainName":"CORP","LogonType":"3",)"
            R"("AuthenticationPackageName":"Kerberos","IpAddress":"10.0.0.5","IpPort":"49152")"),
       4624, true, "CORP", "alice", "10.0.0.5", 3, "Kerberos", false},
      {"flat 4624, remote interactive, typed numbers",
       Flat("4624", "AUDIT_SUCCESS",
            R"("TargetUserName":"bob","TargetDomainName":"CORP",)"
            R"("LogonType":10,"AuthenticationPackageName":"Negotiate","IpAddress":"10.0.0.6")"),
       4624, true, "CORP", "bob", "10.0.0.6", 10, "Negotiate", false},
      {"flat 4625",
       Flat(
           "4625", "AUDIT_FAILURE",
           R"("TargetUserName":"carol",)"
           R"("TargetDomainName":"CORP","LogonType":"3","IpAddress":"10.0.0.7","Status":"0xc000006d")"),
       4625, false, "CORP", "carol", "10.0.0.7", 3, "", false},
      {"Winlogbeat 4768",
       Winlogbeat(
           "4768", "success", "Audit Success",
           R"("TargetUserName":"bob","TargetDomainName":"CORP.EXAMPLE","ServiceName":"krbtgt",)"
           R"("Status":"0x0","IpAddress":"::ffff:10.0.0.12","IpPort":"49273")"),
       4768, true, "CORP.EXAMPLE", "bob", "::ffff:10.0.0.12", kNoLogonType, "krbtgt", false},
      {"Winlogbeat 4768 refused",
       Winlogbeat(
           "4768", "failure", "Audit Failure",
           R"("TargetUserName":"nobody","TargetDomainName":"CORP","ServiceName":"krbtgt/CORP",)"
           R"("Status":"0x6","IpAddress":"::ffff:10.0.0.12")"),
       4768, false, "CORP", "nobody", "::ffff:10.0.0.12", kNoLogonType, "krbtgt/CORP", false},
      {"XML 4769, user@REALM",
       Xml("4769", R"("TargetUserName":"carol@CORP.EXAMPLE","TargetDomainName":"CORP.EXAMPLE",)"
                   R"("ServiceName":"WS1$","IpAddress":"::ffff:10.0.0.13","IpPort":"50000",)"
                   R"("Status":"0x0","LogonGuid":"{F85C455E-C66E-205C-6B39-F6C60A7FE453}")"),
       4769, true, "CORP.EXAMPLE", "carol", "::ffff:10.0.0.13", kNoLogonType, "WS1$", false},
      {"Winlogbeat 6 4770, a computer",
       R"({"event_id":4770,"keywords":["Audit Success"],"event_data":{)"
       R"("TargetUserName":"WS1$@CORP.EXAMPLE","TargetDomainName":"CORP.EXAMPLE",)"
       R"("ServiceName":"krbtgt","IpAddress":"::ffff:10.0.0.14","IpPort":"49964"}})",
       4770, true, "CORP.EXAMPLE", "WS1$", "::ffff:10.0.0.14", kNoLogonType, "krbtgt", true},
      {"4771",
       Xml("4771", R"("TargetUserName":"dave","ServiceName":"krbtgt/CORP.EXAMPLE",)"
                   R"("IpAddress":"::ffff:10.0.0.15","Status":"0x18")"),
       4771, false, "", "dave", "::ffff:10.0.0.15", kNoLogonType, "krbtgt/CORP.EXAMPLE", false},
      // Without Status, the forwarder's word decides.
      {"4768 without status, success",
       Winlogbeat("4768", "success", "Audit Success",
                  R"("TargetUserName":"erin","TargetDomainName":"CORP")"),
       4768, true, "CORP", "erin", "", kNoLogonType, "", false},
      {"4769 without status, failure",
       Flat("4769", "AUDIT_FAILURE", R"("TargetUserName":"erin","TargetDomainName":"CORP")"), 4769,
       false, "CORP", "erin", "", kNoLogonType, "", false},
      {"4769 without status or word",
       R"({"EventID":4769,"TargetUserName":"erin","TargetDomainName":"CORP"})", 4769, false, "CORP",
       "erin", "", kNoLogonType, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.line);
    LogonEvent e;
    ASSERT_EQ(ParseWindowsJson(c.line, &e), ParseResult::kLogon);
    EXPECT_EQ(e.shape, EventShape::kWindowsJson);
    EXPECT_EQ(e.eventId, c.eventId);
    EXPECT_EQ(e.success, c.success);
    EXPECT_EQ(e.domain, c.domain);
    EXPECT_EQ(e.user, c.user);
    EXPECT_EQ(e.address, c.address);
    EXPECT_EQ(e.logonType, c.logonType);
    EXPECT_EQ(e.service, c.service);
    EXPECT_EQ(e.machineAccount, c.machine);
    EXPECT_FALSE(e.relayed);
  }
}

TEST(WindowsJson, OtherEventsAndDamagedOnes) {
  struct Case {
    const char* name;
    std::string line;
    ParseResult result;
  } cases[] = {
      {"a logoff", Flat("4634", "AUDIT_SUCCESS", R"("TargetUserName":"alice")"),
       ParseResult::kOtherEvent},
      {"a logoff naming 4624 elsewhere",
       Flat("4634", "AUDIT_SUCCESS", R"("TargetUserName":"alice","RecordNumber":"4624")"),
       ParseResult::kOtherEvent},
      {"Winlogbeat's other event", Winlogbeat("4672", "success", "Audit Success", ""),
       ParseResult::kOtherEvent},
      {"JSON without an event id", R"({"level":"info","msg":"started"})", ParseResult::kOtherShape},
      {"no account", Flat("4624", "AUDIT_SUCCESS", R"("IpAddress":"10.0.0.5")"),
       ParseResult::kMalformed},
      {"an id that is no number", R"({"EventID":"x4624","TargetUserName":"alice"})",
       ParseResult::kMalformed},
      {"an id too long", R"({"EventID":46240000000,"TargetUserName":"alice"})",
       ParseResult::kMalformed},
      {"an id too deep", R"({"a":{"b":{"System":{"EventID":4624}}},"TargetUserName":"x"})",
       ParseResult::kOtherShape},
      {"a Samba line", R"({"type": "Authentication", "Authentication": {"eventId": 4624}})",
       ParseResult::kOtherShape},
      {"broken", R"({"EventID":4624,"TargetUserName":)", ParseResult::kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogonEvent e;
    EXPECT_EQ(ParseWindowsJson(c.line, &e), c.result);
  }
}

}  // namespace
}  // namespace lumisto::events
