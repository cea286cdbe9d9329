#include "events/logon_event.h"

#include "events/json_event.h"
#include "events/windows_tabbed.h"

namespace lumisto::events {

const char* EventShapeName(EventShape shape) {
  switch (shape) {
    case EventShape::kSambaJson:
      return "Samba JSON";
    case EventShape::kWindowsJson:
      return "Windows JSON";
    case EventShape::kWindowsTabbed:
      return "Windows tab-separated";
  }
  return "?";
}

const char* ParseResultName(ParseResult result) {
  switch (result) {
    case ParseResult::kLogon:
      return "logon";
    case ParseResult::kOtherEvent:
      return "other event";
    case ParseResult::kMalformed:
      return "malformed";
    case ParseResult::kOtherShape:
      return "other shape";
  }
  return "?";
}

void SetAccount(std::string_view user, std::string_view domain, LogonEvent* event) {
  size_t at = user.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view realm = user.substr(at + 1);
    user = user.substr(0, at);
    if (domain.empty() || domain == "-") domain = realm;
  }
  event->user.assign(user);
  event->domain.assign(domain);
  event->machineAccount = !user.empty() && user.back() == '$';
}

ParseResult ParseLogonEvent(const SyslogMessage& message, LogonEvent* event) {
  ParseResult json = ParseJsonEvent(message.text, kJsonSamba | kJsonWindows, event);
  if (json != ParseResult::kOtherShape) return json;
  return ParseWindowsTabbed(message, event);
}

}  // namespace lumisto::events
