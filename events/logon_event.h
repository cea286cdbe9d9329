// The authentication facts of one controller event, whatever shape the
// network sends it in.
//
// Shapes read (each parser's file documents its layout):
//
//   kSambaJson      a Samba AD DC's JSON authentication audit line
//                   (samba_json.h): {"type": "Authentication", ...} or
//                   {"type": "Authorization", ...}
//   kWindowsJson    a Windows security event rendered as JSON with its data
//                   fields by a forwarder (windows_json.h)
//   kWindowsTabbed  a Windows security event in the classic tab-separated
//                   "MSWinEventLog" form (windows_tabbed.h)
//
// ParseLogonEvent tries them in turn on a syslog message's text. The texts
// of a LogonEvent are the event's own, byte for byte, with one exception:
// a user name given as user@REALM (Kerberos ticket events) is cut at its
// last "@", and the realm stands for the domain when the event gives none.
// Nothing is escaped: whoever writes a text to a file or the event log
// escapes it first (EscapeEventText, event_text.h).
//
// Bounds: a message is at most kMaxEventMessage bytes (the framing's
// bound); a parser keeps only the fields below and allocates no more than
// a small multiple of the message. No parser throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "events/syslog_header.h"

namespace lumisto::events {

enum class EventShape {
  kSambaJson,
  kWindowsJson,
  kWindowsTabbed,
};

const char* EventShapeName(EventShape shape);

// Event ids: Windows's, which Samba's lines borrow.
inline constexpr uint32_t kEventLogon = 4624;           // an account logged on
inline constexpr uint32_t kEventLogonFailed = 4625;     // a logon failed
inline constexpr uint32_t kEventTicketGranting = 4768;  // Kerberos TGT requested
inline constexpr uint32_t kEventServiceTicket = 4769;   // Kerberos service ticket requested
inline constexpr uint32_t kEventServiceRenewed = 4770;  // Kerberos service ticket renewed
inline constexpr uint32_t kEventPreauthFailed = 4771;   // Kerberos pre-authentication failed
// Samba's "Authorization" lines (a session set up) carry no event id.
inline constexpr uint32_t kEventSambaAuthorization = 0;

// The logon type of an event that has none (Kerberos ticket events).
inline constexpr int kNoLogonType = -1;

struct LogonEvent {
  EventShape shape = EventShape::kSambaJson;
  uint32_t eventId = 0;
  bool success = false;
  std::string domain;   // as the event names it: NetBIOS name or DNS realm
  std::string user;     // without domain
  std::string address;  // the remote address as the event writes it
  int logonType = kNoLogonType;
  std::string service;          // Samba's serviceDescription, the ticket's service,
                                // or 4624's authentication package
  bool machineAccount = false;  // the user name ends with "$"
  // Samba only: a NETLOGON logon passed on by another server, so that
  // `address` is that server's, not the user's computer's.
  bool relayed = false;
};

enum class ParseResult {
  kLogon,       // `*event` holds an authentication
  kOtherEvent,  // a shape read here, but not an authentication (other
                // types or event ids): passed over
  kMalformed,   // a shape read here, but cut, damaged or missing a field
  kOtherShape,  // no shape read here
};

const char* ParseResultName(ParseResult result);

// Reads the text of one syslog message. `event` is filled only on kLogon.
// Each shape's own parser (samba_json.h, windows_json.h, windows_tabbed.h)
// answers kOtherShape for what is not its shape; this one reads a JSON
// text once for both JSON shapes.
ParseResult ParseLogonEvent(const SyslogMessage& message, LogonEvent* event);

// Fills `user` and `domain` from an account name that may be user@REALM,
// and sets machineAccount. Shared by the parsers.
void SetAccount(std::string_view user, std::string_view domain, LogonEvent* event);

}  // namespace lumisto::events
