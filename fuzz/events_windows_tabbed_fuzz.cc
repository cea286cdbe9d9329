// Windows security events in the tab-separated form, damaged in every way,
// after a syslog header and bare.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "events/windows_tabbed.h"
#include "fuzz/events_event_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 17) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  for (const std::string& message : {input, "<13>Dec 14 10:00:00 dc1 MSWinEventLog\t" + input}) {
    lumisto::events::LogonEvent e;
    lumisto::events::ParseResult r =
        lumisto::events::ParseWindowsTabbed(lumisto::events::ParseSyslog(message), &e);
    lumisto::fuzzing::CheckEvent(r, e, message);
    if (r == lumisto::events::ParseResult::kLogon &&
        e.shape != lumisto::events::EventShape::kWindowsTabbed)
      std::abort();
  }
  return 0;
}
