// The event log: where every message of the agent ends up.
//
// Shaped like the three calls the service host makes of its platform: open a
// named event source, report one event with one insertion string, close the
// source. The agent opens and closes a source around every single message.
// Event types are those of base/event_sink.h, passed through unchanged.
#pragma once

#include <cstdint>

namespace lumisto::platform {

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

}  // namespace lumisto::platform
