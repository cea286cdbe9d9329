#include "platform/event_log_reporter.h"

namespace lumisto::platform {

void EventLogReporter::LogEvent(EventType type, const std::string& text) {
  EventSourceHandle source = log_.RegisterEventSource(nullptr, kEventSourceName);
  if (source == 0) return;
  log_.ReportEvent(source, type, 0, 0, text.c_str());
  log_.DeregisterEventSource(source);
}

}  // namespace lumisto::platform
