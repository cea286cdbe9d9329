// Time and sleeping, the two things every periodic thread of the agent needs.
//
// Every wait of the agent (start-up delay, polling periods, 50 ms queue and
// worker polls, cache periods) goes through a Clock, so that tests can hand
// in a clock whose sleeps take no real time.
//
// Two readings: Now, the wall clock, which an administrator or a time
// service may set forward or back at any moment; and MonotonicMs, which only
// ever moves forward with the time that passes (the machine's sleep
// included) and is what ages are measured with.
#pragma once

#include <cstdint>

namespace lumisto::platform {

class Clock {
 public:
  virtual ~Clock() = default;

  // Seconds since 1970-01-01 00:00:00 UTC, as the unsigned 32-bit value that
  // the logon cache, its file and the wire carry.
  virtual uint32_t Now() = 0;

  // Milliseconds since an arbitrary fixed point (the system's start): never
  // smaller than an earlier reading, whatever happens to the wall clock.
  virtual uint64_t MonotonicMs() = 0;

  // Blocks the calling thread for `ms` milliseconds. Any value is allowed:
  // long waits are slept in pieces so that nothing wraps.
  virtual void SleepMs(uint64_t ms) = 0;
};

}  // namespace lumisto::platform
