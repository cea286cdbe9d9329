#include "platform/sync.h"

#include <chrono>
#include <new>

namespace lumisto::platform {

void ManualResetEvent::Set() {
  MutexLock lock(&mu_);
  set_ = true;
  cv_.SignalAll();
}

void ManualResetEvent::Reset() {
  MutexLock lock(&mu_);
  set_ = false;
}

bool ManualResetEvent::IsSet() {
  MutexLock lock(&mu_);
  return set_;
}

void ManualResetEvent::Wait() {
  MutexLock lock(&mu_);
  while (!set_) cv_.Wait();
}

bool ManualResetEvent::WaitFor(uint64_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  MutexLock lock(&mu_);
  while (!set_)
    if (!cv_.WaitUntil(deadline)) break;
  return set_;
}

std::unique_ptr<ManualResetEvent> CreateManualResetEvent() {
  return std::unique_ptr<ManualResetEvent>(new (std::nothrow) ManualResetEvent(false));
}

}  // namespace lumisto::platform
