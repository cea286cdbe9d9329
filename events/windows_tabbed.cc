#include "events/windows_tabbed.h"

#include <array>
#include <cstdint>
#include <string>

namespace lumisto::events {

namespace {

constexpr std::string_view kMarker = "MSWinEventLog";

// Fields after the marker: criticality, log name, counter, date and time,
// event id, source name, user name, SID type, event log type, computer
// name, category, then the message: in the data string, or, where that is
// empty, in the expanded string after it.
constexpr size_t kEventIdField = 4;
constexpr size_t kLogTypeField = 8;
constexpr size_t kDataField = 11;
constexpr size_t kExpandedField = 12;
constexpr size_t kFieldsNeeded = kDataField + 1;
constexpr size_t kFieldsRead = kExpandedField + 1;

// Every label of the messages read, so that a value ends at the next one
// even where the forwarder squeezed the blanks between them.
constexpr std::string_view kLabels[] = {
    "Subject:",
    "Security ID:",
    "Account Name:",
    "Account Domain:",
    "Logon ID:",
    "Logon Information:",
    "Logon Type:",
    "Restricted Admin Mode:",
    "Virtual Account:",
    "Elevated Token:",
    "Impersonation Level:",
    "New Logon:",
    "Linked Logon ID:",
    "Network Account Name:",
    "Network Account Domain:",
    "Logon GUID:",
    "Process Information:",
    "Process ID:",
    "Process Name:",
    "Network Information:",
    "Workstation Name:",
    "Source Network Address:",
    "Source Port:",
    "Detailed Authentication Information:",
    "Logon Process:",
    "Authentication Package:",
    "Transited Services:",
    "Package Name (NTLM only):",
    "Key Length:",
    "Account For Which Logon Failed:",
    "Failure Information:",
    "Failure Reason:",
    "Status:",
    "Sub Status:",
    "Caller Process ID:",
    "Caller Process Name:",
    "Account Information:",
    "Supplied Realm Name:",
    "User ID:",
    "Service Information:",
    "Service Name:",
    "Service ID:",
    "Client Address:",
    "Client Port:",
    "Additional Information:",
    "Ticket Options:",
    "Result Code:",
    "Failure Code:",
    "Ticket Encryption Type:",
    "Pre-Authentication Type:",
    "Certificate Information:",
    "Certificate Issuer Name:",
    "Certificate Serial Number:",
    "Certificate Thumbprint:",
    "This event is generated",
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool LabelAt(std::string_view text, size_t i) {
  for (std::string_view label : kLabels)
    if (text.compare(i, label.size(), label) == 0) return true;
  return false;
}

// Where `label` stands as a label at or after `from`: at the start of the
// text or after a blank, and not the end of a longer label ("Account
// Name:" inside "Network Account Name:"). npos when it is not there.
size_t FindLabel(std::string_view text, std::string_view label, size_t from) {
  while (from < text.size()) {
    size_t at = text.find(label, from);
    if (at == std::string_view::npos) return at;
    if (at == 0) return at;
    if (IsBlank(text[at - 1])) {
      std::string_view before = text.substr(0, at);
      while (!before.empty() && IsBlank(before.back())) before.remove_suffix(1);
      constexpr std::string_view kNetwork = "Network";
      bool longer = before.size() >= kNetwork.size() &&
                    before.substr(before.size() - kNetwork.size()) == kNetwork;
      if (!longer) return at;
    }
    from = at + 1;
  }
  return std::string_view::npos;
}

// The value after `label` (searched from `from`): up to the next label or
// a run of two blanks. `found` tells whether the label is there.
std::string_view ValueOf(std::string_view text, std::string_view label, size_t from = 0,
                         bool* found = nullptr) {
  size_t at = FindLabel(text, label, from);
  if (found != nullptr) *found = at != std::string_view::npos;
  if (at == std::string_view::npos) return std::string_view();
  size_t i = at + label.size();
  while (i < text.size() && IsBlank(text[i])) ++i;
  size_t start = i;
  while (i < text.size()) {
    if (IsBlank(text[i]) && i + 1 < text.size() && IsBlank(text[i + 1])) break;
    // An empty value is followed by the next label at once.
    if ((i == start || IsBlank(text[i - 1])) && LabelAt(text, i)) break;
    ++i;
  }
  std::string_view value = text.substr(start, i - start);
  while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  return value;
}

// After a section's heading when it is there, else from the start.
size_t SectionStart(std::string_view text, std::string_view heading) {
  size_t at = FindLabel(text, heading, 0);
  return at == std::string_view::npos ? 0 : at + heading.size();
}

bool ToNumber(std::string_view text, uint32_t* n) {
  if (text.empty() || text.size() > 9) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  *n = value;
  return true;
}

bool IsZeroCode(std::string_view code) {
  if (code.size() > 2 && code[0] == '0' && (code[1] == 'x' || code[1] == 'X'))
    code.remove_prefix(2);
  if (code.empty()) return false;
  for (char c : code)
    if (c != '0') return false;
  return true;
}

}  // namespace

ParseResult ParseWindowsTabbed(const SyslogMessage& message, LogonEvent* event) {
  // The fields after the marker: the syslog TAG with the text after it, or
  // the marker found in the text.
  std::string_view rest;
  if (message.app == kMarker && !message.text.empty() && message.text.front() == '\t') {
    rest = message.text.substr(1);
  } else {
    size_t at = message.text.find("MSWinEventLog\t");
    if (at == std::string_view::npos || (at > 0 && !IsBlank(message.text[at - 1])))
      return ParseResult::kOtherShape;
    rest = message.text.substr(at + kMarker.size() + 1);
  }

  std::array<std::string_view, kFieldsRead> fields;
  size_t count = 0;
  while (count < kFieldsRead) {
    size_t tab = rest.find('\t');
    fields[count++] = rest.substr(0, tab);
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (count < kFieldsNeeded) return ParseResult::kMalformed;

  uint32_t id = 0;
  if (!ToNumber(fields[kEventIdField], &id)) return ParseResult::kMalformed;
  if (id != kEventLogon && id != kEventLogonFailed && id != kEventTicketGranting &&
      id != kEventServiceTicket && id != kEventServiceRenewed && id != kEventPreauthFailed)
    return ParseResult::kOtherEvent;

  const std::string_view text = !fields[kDataField].empty() || count <= kExpandedField
                                    ? fields[kDataField]
                                    : fields[kExpandedField];
  const std::string_view logType = fields[kLogTypeField];
  LogonEvent e;
  e.shape = EventShape::kWindowsTabbed;
  e.eventId = id;
  bool found = false;
  if (id == kEventLogon || id == kEventLogonFailed) {
    size_t section =
        SectionStart(text, id == kEventLogon ? "New Logon:" : "Account For Which Logon Failed:");
    std::string_view user = ValueOf(text, "Account Name:", section, &found);
    if (!found) return ParseResult::kMalformed;
    SetAccount(user, ValueOf(text, "Account Domain:", section), &e);
    uint32_t logonType = 0;
    if (ToNumber(ValueOf(text, "Logon Type:"), &logonType) && logonType < 1000)
      e.logonType = static_cast<int>(logonType);
    e.address = std::string(ValueOf(text, "Source Network Address:"));
    e.service = std::string(ValueOf(text, "Authentication Package:"));
    e.success = id == kEventLogon;
  } else {
    size_t section = SectionStart(text, "Account Information:");
    std::string_view user = ValueOf(text, "Account Name:", section, &found);
    if (!found) return ParseResult::kMalformed;
    std::string_view domain = id == kEventTicketGranting
                                  ? ValueOf(text, "Supplied Realm Name:", section)
                                  : ValueOf(text, "Account Domain:", section);
    SetAccount(user, domain, &e);
    e.address = std::string(ValueOf(text, "Client Address:"));
    e.service = std::string(ValueOf(text, "Service Name:"));
    if (id == kEventServiceRenewed) {
      e.success = true;
    } else if (id == kEventPreauthFailed) {
      e.success = false;
    } else {
      std::string_view code =
          ValueOf(text, id == kEventTicketGranting ? "Result Code:" : "Failure Code:", 0, &found);
      e.success = found ? IsZeroCode(code) : logType == "Success Audit";
    }
  }
  *event = std::move(e);
  return ParseResult::kLogon;
}

}  // namespace lumisto::events
