// The checks both syslog header targets make: every part of the result
// lies inside the message, and a message without a PRI is all text.
#pragma once

#include <cstdlib>
#include <string_view>

#include "events/syslog_header.h"

namespace lumisto::fuzzing {

inline void CheckSyslogHeader(std::string_view message) {
  using lumisto::events::SyslogFormat;
  lumisto::events::SyslogMessage m = lumisto::events::ParseSyslog(message);
  for (std::string_view part :
       {m.timestamp, m.host, m.app, m.procId, m.msgId, m.structuredData, m.text}) {
    if (part.empty()) continue;
    if (part.data() < message.data() || part.data() + part.size() > message.data() + message.size())
      std::abort();
  }
  if (m.format == SyslogFormat::kNone && (m.text != message || m.facility != -1)) std::abort();
  if (m.format != SyslogFormat::kNone &&
      (m.facility < 0 || m.facility > 23 || m.severity < 0 || m.severity > 7))
    std::abort();
  if (m.format != SyslogFormat::kRfc5424 && (!m.msgId.empty() || !m.structuredData.empty()))
    std::abort();
}

}  // namespace lumisto::fuzzing
