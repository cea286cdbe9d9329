// The agent's event sink over the system's event log.
#pragma once

#include <string>

#include "base/event_sink.h"
#include "platform/event_log.h"

namespace lumisto::platform {

// Reports each message as one event of the source "KORVANE Lumisto": the
// source is opened and closed around every message, so no handle is shared
// between threads and no lock is needed. A source that cannot be opened
// loses the message silently.
class EventLogReporter : public EventSink {
 public:
  explicit EventLogReporter(EventLog& log) : log_(log) {}
  void LogEvent(EventType type, const std::string& text) override;

 private:
  EventLog& log_;
};

}  // namespace lumisto::platform
