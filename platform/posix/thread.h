// Detached std::threads.
#pragma once

#include <functional>

#include "platform/thread.h"

namespace lumisto::platform {

// `onThreadStart`, when given, runs first on every new thread (the crash
// reporter uses it to give each thread its signal stack).
class PosixThreadStarter : public ThreadStarter {
 public:
  explicit PosixThreadStarter(std::function<void()> onThreadStart = nullptr)
      : onThreadStart_(std::move(onThreadStart)) {}
  bool Start(std::function<void()> body) override;

 private:
  const std::function<void()> onThreadStart_;
};

}  // namespace lumisto::platform
