// The system clock, the time since the system's start (CLOCK_BOOTTIME where
// the system has it, else CLOCK_MONOTONIC) and real sleeps (time and
// nanosleep). Thread-safe; holds no state.
#pragma once

#include "platform/clock.h"

namespace lumisto::platform {

class PosixClock : public Clock {
 public:
  uint32_t Now() override;
  uint64_t MonotonicMs() override;
  void SleepMs(uint64_t ms) override;
};

}  // namespace lumisto::platform
