// The header of one syslog message, and the text it carries.
//
// RFC 5424:
//
//   <PRI>VERSION SP TIMESTAMP SP HOSTNAME SP APP-NAME SP PROCID SP MSGID SP
//   STRUCTURED-DATA [SP MSG]
//
//   PRI              "<", 1 to 3 digits (0 to 191), ">": facility * 8 + severity
//   VERSION          1 to 3 digits, the first not 0 (senders write "1")
//   TIMESTAMP ...    one token each, "-" when absent
//   STRUCTURED-DATA  "-", or elements "[ID name="value" ...]" one after
//                    another; in a value, "\" escapes the next byte
//   MSG              the rest; a leading UTF-8 BOM (EF BB BF) is dropped
//
// RFC 3164 (and what forwarders write in its place):
//
//   <PRI>TIMESTAMP SP HOSTNAME SP TAG[PID]: content
//
//   TIMESTAMP  "Mmm dd hh:mm:ss" (dd padded with a space), or one RFC 3339
//              token ("2024-12-14T21:12:28.662567+00:00") as rsyslog's
//              forwarding format writes it
//   TAG        up to the first ":", "[", space or tab (at most 48 bytes),
//              then an optional "[PID]" and an optional ":"; one space after
//              them belongs to the header
//
// Whatever does not read as either is taken whole as the message text: a
// line without a PRI, or a PRI followed by neither form (RFC 3164 says a
// relay must treat such a message as content). The views point into the
// message parsed; nothing is copied.
#pragma once

#include <string_view>

namespace lumisto::events {

enum class SyslogFormat {
  kNone,  // no syslog header: the whole message is the text
  kRfc5424,
  kRfc3164,
};

struct SyslogMessage {
  SyslogFormat format = SyslogFormat::kNone;
  int facility = -1;  // -1 without PRI
  int severity = -1;
  std::string_view timestamp;
  std::string_view host;            // HOSTNAME; empty when "-" or absent
  std::string_view app;             // APP-NAME, or the RFC 3164 TAG
  std::string_view procId;          // PROCID, or the TAG's [PID]
  std::string_view msgId;           // RFC 5424 only
  std::string_view structuredData;  // RFC 5424 only, as written ("" for "-")
  std::string_view text;            // MSG, or the content after the TAG
};

// Reads `message` (one message, without its framing). Never fails: what
// has no header is all text.
SyslogMessage ParseSyslog(std::string_view message);

}  // namespace lumisto::events
