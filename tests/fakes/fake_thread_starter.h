// A thread starter for tests: can refuse to start threads, counts those it
// started, and keeps them so they can be joined (for bodies that end). It
// can also hold bodies instead of running them, for tests of start-up whose
// threads would loop for ever on a fake clock.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace lumisto::testing {

class FakeThreadStarter : public platform::ThreadStarter {
 public:
  ~FakeThreadStarter() override {
    for (auto& t : threads_)
      if (t.joinable()) t.detach();
  }
  bool Start(std::function<void()> body) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++attempts_;
    if (failFrom_ > 0 && attempts_ >= failFrom_) return false;
    if (hold_) {
      held_.push_back(std::move(body));
      return true;
    }
    threads_.emplace_back(std::move(body));
    return true;
  }
  // From now on started bodies are kept, not run; Started() counts them.
  void HoldBodies() {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = true;
  }
  std::vector<std::function<void()>> TakeHeld() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(held_);
  }
  // The n-th start (1-based) and every one after it fail; 0: none fail.
  void FailFrom(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    failFrom_ = n;
  }
  int Started() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(threads_.size() + held_.size());
  }
  int Attempts() {
    std::lock_guard<std::mutex> lock(mu_);
    return attempts_;
  }
  // Joins every thread started so far; only for bodies that end by themselves.
  void JoinAll() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  std::mutex mu_;
  int attempts_ = 0;
  int failFrom_ = 0;
  std::vector<std::thread> threads_;
  bool hold_ = false;
  std::vector<std::function<void()>> held_;
};

}  // namespace lumisto::testing
