#include "platform/win32/event_log.h"

#include "platform/win32/windows_api.h"

namespace lumisto::platform {

namespace {

HANDLE ToHandle(EventSourceHandle source) { return reinterpret_cast<HANDLE>(source); }

}  // namespace

EventSourceHandle Win32EventLog::RegisterEventSource(const char* serverName,
                                                     const char* sourceName) {
  if (sourceName == nullptr) return 0;
  return reinterpret_cast<EventSourceHandle>(::RegisterEventSourceA(serverName, sourceName));
}

bool Win32EventLog::ReportEvent(EventSourceHandle source, uint16_t type, uint16_t category,
                                uint32_t eventId, const char* text) {
  if (source == 0) return false;
  const char* strings[1] = {text != nullptr ? text : ""};
  return ::ReportEventA(ToHandle(source), type, category, eventId, nullptr, 1, 0, strings,
                        nullptr) != FALSE;
}

bool Win32EventLog::DeregisterEventSource(EventSourceHandle source) {
  if (source == 0) return false;
  return ::DeregisterEventSource(ToHandle(source)) != FALSE;
}

}  // namespace lumisto::platform
