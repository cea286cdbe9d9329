#include "platform/sync.h"

#include <chrono>
#include <new>

namespace lumisto::platform {

void ManualResetEvent::Set() {
  std::lock_guard<std::mutex> lock(mu_);
  set_ = true;
  cv_.notify_all();
}

void ManualResetEvent::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  set_ = false;
}

bool ManualResetEvent::IsSet() {
  std::lock_guard<std::mutex> lock(mu_);
  return set_;
}

void ManualResetEvent::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return set_; });
}

bool ManualResetEvent::WaitFor(uint64_t ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return set_; });
}

std::unique_ptr<ManualResetEvent> CreateManualResetEvent() {
  return std::unique_ptr<ManualResetEvent>(new (std::nothrow) ManualResetEvent(false));
}

}  // namespace lumisto::platform
