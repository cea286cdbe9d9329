// Event reporting: the one way any part of the agent reports a message.
//
// Components take an EventSink& so that tests can record what they report;
// the process builds one EventLogReporter over the platform's event log.
#pragma once

#include <cstddef>
#include <string>

#include "platform/event_log.h"

namespace lumisto {

enum EventKind : int {
  kEventError = 1,
  kEventWarning = 2,
  kEventInformation = 4,
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Reports `text`, already formatted, with the event type 1, 2 or 4.
  // Reporting never fails as far as the caller can tell. Thread-safe.
  virtual void LogEvent(int type, const std::string& text) = 0;
};

// Reports each message as one event of the source "KORVANE Lumisto": the
// source is opened and closed around every message, so no handle is shared
// between threads and no lock is needed. A source that cannot be opened
// loses the message silently.
class EventLogReporter : public EventSink {
 public:
  explicit EventLogReporter(platform::EventLog& log) : log_(log) {}
  void LogEvent(int type, const std::string& text) override;

 private:
  platform::EventLog& log_;
};

// The event source every message is reported under.
inline constexpr const char* kEventSourceName = "KORVANE Lumisto";

// Formats like snprintf into a buffer of `bufferSize` bytes and returns the
// result: texts longer than bufferSize - 1 characters are cut, as the agent's
// messages are.
std::string FormatBounded(size_t bufferSize, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace lumisto
