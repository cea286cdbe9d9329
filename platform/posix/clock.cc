#include "platform/posix/clock.h"

#include <cerrno>
#include <ctime>

namespace lumisto::platform {

uint32_t PosixClock::Now() { return static_cast<uint32_t>(::time(nullptr)); }

uint64_t PosixClock::MonotonicMs() {
  // The boot-time clock goes on counting while the machine sleeps: a logon
  // made before a suspension is as old as the time that really passed.
#ifdef CLOCK_BOOTTIME
  constexpr clockid_t kClock = CLOCK_BOOTTIME;
#else
  constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
  timespec t{};
  ::clock_gettime(kClock, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

void PosixClock::SleepMs(uint64_t ms) {
  // nanosleep takes seconds as time_t; one day per call keeps every
  // conversion in range whatever the caller asks for.
  constexpr uint64_t kPieceMs = 86400ull * 1000;
  while (ms > 0) {
    uint64_t piece = ms < kPieceMs ? ms : kPieceMs;
    ms -= piece;
    timespec req{static_cast<time_t>(piece / 1000), static_cast<long>((piece % 1000) * 1000000)};
    timespec rem{};
    while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
  }
}

}  // namespace lumisto::platform
