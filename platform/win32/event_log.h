// The Windows application event log.
#pragma once

#include "platform/event_log.h"

namespace lumisto::platform {

// RegisterEventSourceA, ReportEventA with exactly one insertion string and
// no user or raw data, DeregisterEventSource. A handle is the source's
// HANDLE as an integer. No message resource is registered for the source:
// every event has one string, the whole message, which is what the event
// viewer shows beside its note that the description is missing. Thread-safe;
// holds no state.
class Win32EventLog : public EventLog {
 public:
  EventSourceHandle RegisterEventSource(const char* serverName, const char* sourceName) override;
  bool ReportEvent(EventSourceHandle source, uint16_t type, uint16_t category, uint32_t eventId,
                   const char* text) override;
  bool DeregisterEventSource(EventSourceHandle source) override;
};

}  // namespace lumisto::platform
