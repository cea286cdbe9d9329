// Times for people to read: seconds since 1970 as the machine's local time
// (its time zone, or the one TZ names), with the offset from UTC so that a
// time is never ambiguous: "2026-12-14 05:21:43 +0100".
//
// For lumisto-query's logon times. Not for several threads at once: it goes
// through the C library's one shared conversion.
#pragma once

#include <cstdint>
#include <string>

namespace lumisto::platform {

std::string FormatLocalTime(uint32_t secondsSince1970);

}  // namespace lumisto::platform
