// Starting the agent's threads on Windows.
#pragma once

#include <functional>

#include "platform/thread.h"

namespace lumisto::platform {

// Threads made with CreateThread (default security and stack size, no
// creation flags), whose handles are closed at once: the agent never joins
// or waits for its threads. `onThreadStart`, when given, runs first on
// every new thread. Thread-safe.
class Win32ThreadStarter : public ThreadStarter {
 public:
  explicit Win32ThreadStarter(std::function<void()> onThreadStart = nullptr)
      : onThreadStart_(std::move(onThreadStart)) {}
  bool Start(std::function<void()> body) override;

 private:
  const std::function<void()> onThreadStart_;
};

}  // namespace lumisto::platform
