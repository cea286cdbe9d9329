// Authentication events parsed on one core, as the receiver will parse
// them: a stream of framed syslog messages cut, each header read, each
// event's shape read, and the event judged. Items are events.
//
// The lines: a real Samba line of the recording (tests/events/data/), as
// rsyslog forwards it (RFC 5424, octet counting, 830 bytes); a Windows 4624
// as a JSON forwarder writes it (RFC 3164, LF framing, 1.1 KB), and with
// the rendered message NXLog adds by default (3 KB); a logoff of that size,
// passed over; the 4624 in the tab-separated form. BM_SambaLineDocument
// reads the Samba line into a whole JSON document instead (nlohmann's
// non-throwing parse), BM_SambaLineAcceptOnly only checks it, for
// comparison with the member stream the parsers read (BM_SambaLineMembers).
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "events/logon_acceptance.h"
#include "events/logon_event.h"
#include "events/syslog_framing.h"
#include "events/syslog_header.h"

namespace {

using namespace lumisto::events;

constexpr int kEventsPerStream = 1000;

std::string SambaLine() {
  std::ifstream in(std::string(LUMISTO_SOURCE_DIR) + "/tests/events/data/samba-auth-json.log");
  std::string line;
  for (int i = 0; i < 6 && std::getline(in, line);) ++i;  // alice's logon
  return line;
}

const char kWindowsJson[] =
    R"({"EventTime":"2024-05-02 10:00:00","Hostname":"DC1.corp.example",)"
    R"("Keywords":-9214364837600034816,"EventType":"AUDIT_SUCCESS","SeverityValue":2,)"
    R"("Severity":"INFO","EventID":4624,"SourceName":"Microsoft-Windows-Security-Auditing",)"
    R"("ProviderGuid":"{54849625-5478-4994-A5BA-3E3B0328C30D}","Version":2,"Task":12544,)"
    R"("OpcodeValue":0,"RecordNumber":211,"ProcessID":716,"ThreadID":760,"Channel":"Security",)"
    R"("Category":"Logon","Opcode":"Info","SubjectUserSid":"S-1-5-18","SubjectUserName":"DC1$",)"
    R"("SubjectDomainName":"CORP","SubjectLogonId":"0x3e7",)"
    R"("TargetUserSid":"S-1-5-21-1377283216-344919071-3415362939-1105",)"
    R"("TargetUserName":"alice","TargetDomainName":"CORP","TargetLogonId":"0x8dcdc",)"
    R"("LogonType":"3","LogonProcessName":"Kerberos","AuthenticationPackageName":"Kerberos",)"
    R"("WorkstationName":"-","LogonGuid":"{00000000-0000-0000-0000-000000000000}",)"
    R"("TransmittedServices":"-","LmPackageName":"-","KeyLength":"0","ProcessId":"0x0",)"
    R"("ProcessName":"-","IpAddress":"10.0.0.5","IpPort":"49152","ImpersonationLevel":"%%1833",)"
    R"("EventReceivedTime":"2024-05-02 10:00:01","SourceModuleName":"eventlog",)"
    R"("SourceModuleType":"im_msvistalog"})";

const char kWindowsTabbed[] =
    "MSWinEventLog\t1\tSecurity\t2174\tThu May 02 10:00:00 2024\t4624\t"
    "Microsoft-Windows-Security-Auditing\tN/A\tN/A\tSuccess Audit\tDC1.corp.example\tLogon\t"
    "An account was successfully logged on.    Subject:   Security ID:  S-1-5-18   Account Name:  "
    "DC1$   Account Domain:  CORP   Logon ID:  0x3E7    Logon Information:   Logon Type:  3   "
    "Restricted Admin Mode: -   Virtual Account:  No   Elevated Token:  Yes    Impersonation "
    "Level:  Impersonation    New Logon:   Security ID:  S-1-5-21-1-2-3-1105   Account Name:  "
    "alice   Account Domain:  CORP   Logon ID:  0x8DCDC   Linked Logon ID:  0x0   Network "
    "Account Name: -   Network Account Domain: -   Logon GUID:  "
    "{00000000-0000-0000-0000-000000000000}    Process Information:   Process ID:  0x0   Process "
    "Name:  -    Network Information:   Workstation Name: WS1   Source Network Address: "
    "10.0.0.5   Source Port:  49152    Detailed Authentication Information:   Logon Process:  "
    "Kerberos   Authentication Package: Kerberos   Transited Services: -   Package Name (NTLM "
    "only): -   Key Length:  0    This event is generated when a logon session is created.\t\t2174";

// The same event with the rendered message NXLog adds by default: three
// times the bytes.
std::string WindowsJsonWithMessage() {
  std::string text =
      "An account was successfully logged on.\\r\\n\\r\\nSubject:\\r\\n\\tSecurity ID:"
      "\\t\\tS-1-5-18\\r\\n\\tAccount Name:\\t\\tDC1$\\r\\n";
  while (text.size() < 2000)
    text += "\\tLogon GUID:\\t\\t{00000000-0000-0000-0000-000000000000}\\r\\n";
  std::string line = kWindowsJson;
  line.insert(line.find(R"("Category")"), R"("Message":")" + text + R"(",)");
  return line;
}

std::string OctetStream(const std::string& message) {
  std::string stream;
  for (int i = 0; i < kEventsPerStream; ++i)
    stream += std::to_string(message.size()) + " " + message;
  return stream;
}

std::string LineStream(const std::string& message) {
  std::string stream;
  for (int i = 0; i < kEventsPerStream; ++i) stream += message + "\n";
  return stream;
}

class Parse : public MessageSink {
 public:
  void Message(std::string_view message) override {
    LogonEvent event;
    if (ParseLogonEvent(ParseSyslog(message), &event) == ParseResult::kLogon &&
        JudgeLogonEvent(event).passOver == PassOver::kNone)
      ++logons;
  }
  int64_t logons = 0;
};

void RunStream(benchmark::State& state, const std::string& stream) {
  SyslogStreamDecoder decoder;
  Parse parse;
  for (auto _ : state) decoder.Feed(stream, parse);
  if (parse.logons != static_cast<int64_t>(state.iterations()) * kEventsPerStream)
    state.SkipWithError("not every event was a logon");
  state.SetItemsProcessed(state.iterations() * kEventsPerStream);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

void BM_SambaJsonOctetCounted(benchmark::State& state) {
  RunStream(state, OctetStream("<174>1 2026-12-14T21:12:28.662567+00:00 vm samba-auth - - - " +
                               SambaLine()));
}
BENCHMARK(BM_SambaJsonOctetCounted);

void BM_WindowsJsonLines(benchmark::State& state) {
  RunStream(state, LineStream(std::string("<14>May  2 10:00:00 dc1 eventlog: ") + kWindowsJson));
}
BENCHMARK(BM_WindowsJsonLines);

void BM_WindowsJsonWithMessageLines(benchmark::State& state) {
  RunStream(state, LineStream("<14>May  2 10:00:00 dc1 eventlog: " + WindowsJsonWithMessage()));
}
BENCHMARK(BM_WindowsJsonWithMessageLines);

// A logoff (4634) with its message, as most of a controller's events are
// not logons: passed over without being parsed.
void BM_WindowsJsonOtherEventLines(benchmark::State& state) {
  std::string line = WindowsJsonWithMessage();
  line.replace(line.find("\"EventID\":4624"), 15, "\"EventID\":4634");
  const std::string stream = LineStream("<14>May  2 10:00:00 dc1 eventlog: " + line);
  SyslogStreamDecoder decoder;
  class Count : public MessageSink {
   public:
    void Message(std::string_view message) override {
      LogonEvent event;
      if (ParseLogonEvent(ParseSyslog(message), &event) == ParseResult::kOtherEvent) ++other;
    }
    int64_t other = 0;
  } count;
  for (auto _ : state) decoder.Feed(stream, count);
  if (count.other != static_cast<int64_t>(state.iterations()) * kEventsPerStream)
    state.SkipWithError("an event was not passed over");
  state.SetItemsProcessed(state.iterations() * kEventsPerStream);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_WindowsJsonOtherEventLines);

void BM_WindowsTabbedLines(benchmark::State& state) {
  RunStream(state, LineStream(std::string("<14>May  2 10:00:00 dc1 ") + kWindowsTabbed));
}
BENCHMARK(BM_WindowsTabbedLines);

// The Samba line read into a whole document with the non-throwing parse,
// and the members the parser uses looked up: the cost the member stream
// avoids.
void BM_SambaLineDocument(benchmark::State& state) {
  const std::string line = SambaLine();
  int64_t read = 0;
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) continue;
    const nlohmann::json& a = doc["Authentication"];
    if (a.is_object() && a.contains("eventId") && a.contains("becameAccount") &&
        a.contains("remoteAddress"))
      ++read;
  }
  if (read != static_cast<int64_t>(state.iterations())) state.SkipWithError("line not read");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SambaLineDocument);

// The JSON parser's own floor: the line checked, nothing kept.
void BM_SambaLineAcceptOnly(benchmark::State& state) {
  const std::string line = SambaLine();
  int64_t read = 0;
  for (auto _ : state)
    if (nlohmann::json::accept(line)) ++read;
  if (read != static_cast<int64_t>(state.iterations())) state.SkipWithError("line not read");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SambaLineAcceptOnly);

// The same line through the parser alone, without framing or header.
void BM_SambaLineMembers(benchmark::State& state) {
  const std::string line = SambaLine();
  int64_t read = 0;
  for (auto _ : state) {
    SyslogMessage m;
    m.text = line;
    LogonEvent event;
    if (ParseLogonEvent(m, &event) == ParseResult::kLogon) ++read;
  }
  if (read != static_cast<int64_t>(state.iterations())) state.SkipWithError("line not read");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SambaLineMembers);

}  // namespace
