// The event log: where every message of the agent ends up.
//
// Shaped like the three calls the service host makes of its platform: open a
// named event source, report one event with one insertion string, close the
// source. The agent opens and closes a source around every single message.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace lumisto::platform {

// Event types, passed through unchanged.
enum EventType : uint16_t {
  kEventError = 1,
  kEventWarning = 2,
  kEventInformation = 4,
};

// Opaque handle of an open event source; 0 is "no source".
using EventSourceHandle = uintptr_t;

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Opens the event source `sourceName` on the local machine (`serverName`
  // null). Returns 0 on failure.
  virtual EventSourceHandle RegisterEventSource(const char* serverName, const char* sourceName) = 0;
  // Reports one event with the given type, category and identifier and one
  // insertion string. Returns false when the event could not be written.
  virtual bool ReportEvent(EventSourceHandle source, uint16_t type, uint16_t category,
                           uint32_t eventId, const char* text) = 0;
  virtual bool DeregisterEventSource(EventSourceHandle source) = 0;
};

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
  std::mutex writeMu_;  // serialises syslog identity changes and file writes
};

// Builds the event file line for `text` (without the time stamp's source):
// exposed for tests. `utcSeconds` is seconds since 1970.
std::string FormatEventLine(int64_t utcSeconds, uint16_t type, const char* text);

}  // namespace lumisto::platform
