// A Windows security event rendered as JSON by a forwarder, with the
// event's data fields (the <EventData> of its XML) as members.
//
// Layouts read, one JSON object on one line:
//
//   flat: the data fields beside the system ones (NXLog's im_msvistalog
//   with to_json()):
//     {"EventID": 4624, "EventType": "AUDIT_SUCCESS", "Hostname": "DC1",
//      "SourceName": "Microsoft-Windows-Security-Auditing",
//      "TargetUserName": "alice", "TargetDomainName": "CORP",
//      "LogonType": "3", "IpAddress": "10.0.0.5", "IpPort": "49152", ...}
//
//   nested under "winlog" (Winlogbeat 7 and later), or at the top
//   (Winlogbeat 6):
//     {"event": {"code": "4624", "outcome": "success"},
//      "winlog": {"event_id": "4624", "keywords": ["Audit Success"],
//                 "event_data": {"TargetUserName": "alice", ...}}}
//
//   the XML's own structure:
//     {"Event": {"System": {"EventID": 4624, ...},
//                "EventData": {"TargetUserName": "alice", ...}}}
//
// The event id is a number or a numeric text. Events read, and their data
// fields (Microsoft's documentation of each event):
//
//   4624  logon        TargetUserName, TargetDomainName, LogonType,
//                      IpAddress ("-" for a local logon), IpPort,
//                      AuthenticationPackageName
//   4625  failed logon the same
//   4768  TGT          TargetUserName (user), TargetDomainName (realm),
//                      ServiceName, IpAddress ("::ffff:10.0.0.12"), Status
//   4769  service      TargetUserName ("user@REALM"), TargetDomainName,
//         ticket       ServiceName, IpAddress, Status
//   4770  renewed      as 4769, without Status (success only)
//   4771  pre-auth     TargetUserName, ServiceName, IpAddress, Status
//         failed
//
// Success: 4624 and 4770 are successes, 4625 and 4771 failures; 4768 and
// 4769 succeed when Status is 0x0, or, without Status, when the forwarder
// says so (EventType AUDIT_SUCCESS, the keyword "Audit Success", outcome
// "success"). Other event ids are not authentications.
#pragma once

#include <string_view>

#include "events/logon_event.h"

namespace lumisto::events {

ParseResult ParseWindowsJson(std::string_view text, LogonEvent* event);

}  // namespace lumisto::events
