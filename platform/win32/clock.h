// The Windows clock: the system time and real sleeps.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"

namespace lumisto::platform {

// Thread-safe; holds no state.
class Win32Clock : public Clock {
 public:
  // GetSystemTimeAsFileTime, in whole seconds since 1970 (cut to 32 bits).
  uint32_t Now() override;
  // GetTickCount64: milliseconds since the system started, sleep included.
  uint64_t MonotonicMs() override;
  // Sleep, in pieces of at most a day.
  void SleepMs(uint64_t ms) override;
};

// Hands `sleep` the pieces a wait of `ms` milliseconds is slept in: each at
// most a day, so that none reaches INFINITE (0xFFFFFFFF), which would never
// end, and none is cut to 32 bits. Exposed for tests.
void SleepInPieces(uint64_t ms, const std::function<void(uint32_t pieceMs)>& sleep);

}  // namespace lumisto::platform
