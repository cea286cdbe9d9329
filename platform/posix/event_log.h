// The event log of this system: syslog, and optionally a file of one line
// per event.
#pragma once

#include <cstdint>
#include <string>

#include "base/mutex.h"
#include "platform/event_log.h"

namespace lumisto::platform {

// Writes each event to syslog under the source's name and, when a log file
// path is given, appends one line to it:
//
//   <UTC time as 2026-12-14T04:21:43Z> TAB <ERROR | WARNING | INFORMATION> TAB <text>
//
// In the text a backslash is written "\\", a line feed "\n", a carriage
// return "\r" and a tab "\t", so one event is always one line. Each line goes
// out with a single write on a descriptor opened for appending, under a
// process-wide lock, so lines of concurrent events never interleave.
class PosixEventLog : public EventLog {
 public:
  // `logFilePath` empty: syslog only.
  PosixEventLog(std::string logFilePath, bool useSyslog);

  EventSourceHandle RegisterEventSource(const char* serverName, const char* sourceName) override;
  bool ReportEvent(EventSourceHandle source, uint16_t type, uint16_t category, uint32_t eventId,
                   const char* text) override;
  bool DeregisterEventSource(EventSourceHandle source) override;

 private:
  const std::string logFilePath_;
  const bool useSyslog_;
  // Serialises syslog identity changes and file writes; guards no field.
  Mutex writeMu_;
};

// Builds the event file line for `text`: exposed for tests. `utcSeconds` is
// seconds since 1970.
std::string FormatEventLine(int64_t utcSeconds, uint16_t type, const char* text);

}  // namespace lumisto::platform
