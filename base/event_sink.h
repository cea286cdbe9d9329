// Event reporting: the one way any part of the agent reports a message.
//
// The lowest layer of the agent: every other library may include it, and it
// includes nothing of theirs. Components take an EventSink& so that tests can
// record what they report; the process builds one sink over the platform's
// event log (service/event_log_reporter.h).
#pragma once

#include <cstdint>
#include <string>

namespace lumisto {

// Event types, numbered as the event log numbers them.
enum EventType : uint16_t {
  kEventError = 1,
  kEventWarning = 2,
  kEventInformation = 4,
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Reports `text`, already formatted. Reporting never fails as far as the
  // caller can tell. Thread-safe.
  virtual void LogEvent(EventType type, const std::string& text) = 0;
};

// The event source every message is reported under.
inline constexpr const char* kEventSourceName = "KORVANE Lumisto";

}  // namespace lumisto
