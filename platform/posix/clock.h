// The system clock and real sleeps (time and nanosleep). Thread-safe; holds
// no state.
#pragma once

#include "platform/clock.h"

namespace lumisto::platform {

class PosixClock : public Clock {
 public:
  uint32_t Now() override;
  void SleepMs(uint64_t ms) override;
};

}  // namespace lumisto::platform
