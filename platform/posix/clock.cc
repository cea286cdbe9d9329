#include "platform/posix/clock.h"

#include <cerrno>
#include <ctime>

namespace lumisto::platform {

uint32_t PosixClock::Now() { return static_cast<uint32_t>(::time(nullptr)); }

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
