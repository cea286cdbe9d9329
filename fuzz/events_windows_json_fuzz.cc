// Windows security events as JSON, damaged in every way: the reader
// answers, never throws, keeps no text longer than the line, and reads the
// line as the dispatcher does.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "events/samba_json.h"
#include "events/windows_json.h"
#include "fuzz/events_event_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 17) return 0;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  lumisto::events::LogonEvent e;
  lumisto::events::ParseResult r = lumisto::events::ParseWindowsJson(line, &e);
  lumisto::fuzzing::CheckEvent(r, e, line);
  if (r == lumisto::events::ParseResult::kLogon &&
      e.shape != lumisto::events::EventShape::kWindowsJson)
    std::abort();
  lumisto::events::SyslogMessage m;
  m.text = line;
  lumisto::events::LogonEvent d;
  // The dispatcher reads a line of both JSON shapes as Samba's.
  if (r != lumisto::events::ParseResult::kOtherShape &&
      lumisto::events::ParseSambaJson(line, &d) == lumisto::events::ParseResult::kOtherShape &&
      lumisto::events::ParseLogonEvent(m, &d) != r)
    std::abort();
  return 0;
}
