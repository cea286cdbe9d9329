// A clock for tests: time stands still until the test moves it, and sleeps
// take no real time. Each sleep is recorded and moves the clock forward.
//
// Both readings move together when time passes (SleepMs, Advance); Set
// steps the wall clock alone, forward or back, as an administrator or a
// time service would, and leaves the monotonic reading where it is.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace lumisto::testing {

class FakeClock : public platform::Clock {
 public:
  explicit FakeClock(uint32_t now = 1700000000) : now_(now) {}

  uint32_t Now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  uint64_t MonotonicMs() override {
    std::lock_guard<std::mutex> lock(mu_);
    return monotonicMs_;
  }
  // Records the sleep, moves the clock on, and yields so that a thread that
  // sleeps in a loop does not starve the test.
  void SleepMs(uint64_t ms) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      sleeps_.push_back(ms);
      monotonicMs_ += ms;
      pendingMs_ += ms;
      now_ += static_cast<uint32_t>(pendingMs_ / 1000);
      pendingMs_ %= 1000;
    }
    if (realSleepMs_ > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(realSleepMs_));
    else
      std::this_thread::yield();
  }

  // Steps the wall clock only.
  void Set(uint32_t now) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ = now;
  }
  // Lets `seconds` pass: both readings move.
  void Advance(uint32_t seconds) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += seconds;
    monotonicMs_ += uint64_t{seconds} * 1000;
  }
  std::vector<uint64_t> Sleeps() {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }
  // Each sleep also takes this much real time (0: none), for threads that
  // loop on sleeps while a test watches them.
  void SetRealSleepMs(uint32_t ms) { realSleepMs_ = ms; }

 private:
  std::mutex mu_;
  uint32_t now_;
  // Not 0: a reading of 0 would hide a caller that subtracts past it.
  uint64_t monotonicMs_ = 86400000;
  uint64_t pendingMs_ = 0;
  std::vector<uint64_t> sleeps_;
  std::atomic<uint32_t> realSleepMs_{0};
};

}  // namespace lumisto::testing
