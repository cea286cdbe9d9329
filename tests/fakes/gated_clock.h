// A clock for tests of periodic threads: every sleep blocks until the test
// lets it end, so the test decides when the next period begins and can look
// at what one period did while the thread waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "base/mutex.h"
#include "platform/clock.h"

namespace lumisto::testing {

class GatedClock : public platform::Clock {
 public:
  explicit GatedClock(uint32_t now = 1700000000) : now_(now) {}
  // Lets every sleeper go, so that threads can end.
  ~GatedClock() override { Open(); }

  uint32_t Now() override {
    MutexLock lock(&mu_);
    return now_;
  }
  uint64_t MonotonicMs() override {
    MutexLock lock(&mu_);
    return monotonicMs_;
  }
  // Records the sleep, waits until released (or the gate is open), then
  // moves the clock on by the time slept.
  void SleepMs(uint64_t ms) override {
    MutexLock lock(&mu_);
    sleeps_.push_back(ms);
    cv_.SignalAll();
    while (!open_ && released_ == 0) cv_.Wait();
    if (!open_) --released_;
    now_ += static_cast<uint32_t>(ms / 1000);
    monotonicMs_ += ms;
  }

  // Ends one sleep, now or the next one to begin.
  void Release() {
    MutexLock lock(&mu_);
    ++released_;
    cv_.SignalAll();
  }
  // Every sleep, now and later, ends at once.
  void Open() {
    MutexLock lock(&mu_);
    open_ = true;
    cv_.SignalAll();
  }
  // Waits until `count` sleeps have begun; false after about five seconds.
  bool WaitForSleeps(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    MutexLock lock(&mu_);
    while (sleeps_.size() < count)
      if (!cv_.WaitUntil(deadline)) break;
    return sleeps_.size() >= count;
  }
  std::vector<uint64_t> Sleeps() {
    MutexLock lock(&mu_);
    return sleeps_;
  }

 private:
  Mutex mu_;
  CondVar cv_{&mu_};
  uint32_t now_ GUARDED_BY(mu_);
  uint64_t monotonicMs_ GUARDED_BY(mu_) = 86400000;
  std::vector<uint64_t> sleeps_ GUARDED_BY(mu_);
  int released_ GUARDED_BY(mu_) = 0;
  bool open_ GUARDED_BY(mu_) = false;
};

}  // namespace lumisto::testing
