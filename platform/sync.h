// A manual-reset event: once set it stays set, releasing every waiter, until
// it is reset. The service thread waits on one for the stop control.
#pragma once

#include <cstdint>
#include <memory>

#include "base/mutex.h"

namespace lumisto::platform {

class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initiallySet = false) : set_(initiallySet) {}

  void Set();
  void Reset();
  bool IsSet();
  // Blocks until the event is set.
  void Wait();
  // Blocks until the event is set or `ms` milliseconds have passed; returns
  // whether it is set.
  bool WaitFor(uint64_t ms);

 private:
  Mutex mu_;
  CondVar cv_{&mu_};
  bool set_ GUARDED_BY(mu_);
};

// Creates a non-signalled manual-reset event; null when it cannot be created.
std::unique_ptr<ManualResetEvent> CreateManualResetEvent();

}  // namespace lumisto::platform
