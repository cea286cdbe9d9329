#include "service/event_sink.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace lumisto {

void EventLogReporter::LogEvent(int type, const std::string& text) {
  platform::EventSourceHandle source = log_.RegisterEventSource(nullptr, kEventSourceName);
  if (source == 0) return;
  log_.ReportEvent(source, static_cast<uint16_t>(type), 0, 0, text.c_str());
  log_.DeregisterEventSource(source);
}

std::string FormatBounded(size_t bufferSize, const char* format, ...) {
  if (bufferSize == 0) return std::string();
  std::vector<char> buffer(bufferSize);
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer.data(), bufferSize, format, args);
  va_end(args);
  if (n < 0) return std::string();
  return std::string(buffer.data());
}

}  // namespace lumisto
