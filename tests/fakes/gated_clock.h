// A clock for tests of periodic threads: every sleep blocks until the test
// lets it end, so the test decides when the next period begins and can look
// at what one period did while the thread waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace lumisto::testing {

class GatedClock : public platform::Clock {
 public:
  explicit GatedClock(uint32_t now = 1700000000) : now_(now) {}
  // Lets every sleeper go, so that threads can end.
  ~GatedClock() override { Open(); }

  uint32_t Now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  // Records the sleep, waits until released (or the gate is open), then
  // moves the clock on by the time slept.
  void SleepMs(uint64_t ms) override {
    std::unique_lock<std::mutex> lock(mu_);
    sleeps_.push_back(ms);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_ || released_ > 0; });
    if (!open_) --released_;
    now_ += static_cast<uint32_t>(ms / 1000);
  }

  // Ends one sleep, now or the next one to begin.
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    ++released_;
    cv_.notify_all();
  }
  // Every sleep, now and later, ends at once.
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until `count` sleeps have begun; false after about five seconds.
  bool WaitForSleeps(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return sleeps_.size() >= count; });
  }
  std::vector<uint64_t> Sleeps() {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint32_t now_;                  // guarded by mu_
  std::vector<uint64_t> sleeps_;  // guarded by mu_
  int released_ = 0;              // guarded by mu_
  bool open_ = false;             // guarded by mu_
};

}  // namespace lumisto::testing
