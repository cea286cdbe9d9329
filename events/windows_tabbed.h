// A Windows security event in the classic tab-separated form
// ("MSWinEventLog"), as Windows event forwarders write it over syslog or
// bare.
//
//   [<PRI>Mmm dd hh:mm:ss HOST ]MSWinEventLog TAB criticality TAB log name
//   TAB counter TAB date and time TAB event id TAB source name TAB user
//   name TAB SID type TAB event log type TAB computer name TAB category TAB
//   data string [TAB expanded string [TAB ...]]
//
// The event log type is "Success Audit" or "Failure Audit". The message is
// the data string, or where a forwarder leaves that empty, the expanded
// string: the event's English text, whose own tabs and line ends the
// forwarder has turned into spaces, for example (4624):
//
//   An account was successfully logged on.  Subject:  Security ID:  S-1-5-18
//   Account Name:  DC1$ ... Logon Type:  3 ... New Logon:  Security ID: ...
//   Account Name:  alice  Account Domain:  CORP ... Network Information:
//   Workstation Name:  WS1  Source Network Address:  10.0.0.5  Source
//   Port:  49152 ... Authentication Package:  Kerberos ...
//
// The labels read, per event (those of Microsoft's documentation of each):
//
//   4624  "New Logon:" then "Account Name:", "Account Domain:"; "Logon
//         Type:", "Source Network Address:", "Authentication Package:"
//   4625  the same, under "Account For Which Logon Failed:"
//   4768  "Account Name:", "Supplied Realm Name:", "Service Name:",
//         "Client Address:", "Result Code:"
//   4769  "Account Name:", "Account Domain:", "Service Name:", "Client
//   4770  Address:", and for 4769 "Failure Code:"
//   4771  "Account Name:", "Service Name:", "Client Address:", "Failure
//         Code:"
//
// A value runs from its label to the next label known here, or to a run of
// two blanks (the tabs and line ends the forwarder turned into spaces),
// whichever comes first: a forwarder that squeezes blanks still ends each
// value at the next label. Success: as in windows_json.h, with the event
// log type in place of the forwarder's word.
#pragma once

#include "events/logon_event.h"
#include "events/syslog_header.h"

namespace lumisto::events {

ParseResult ParseWindowsTabbed(const SyslogMessage& message, LogonEvent* event);

}  // namespace lumisto::events
