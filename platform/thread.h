// Starting the agent's long-running threads.
//
// The agent starts its threads once and never joins them; what it needs to
// know is only whether a thread could be created. Components take a
// ThreadStarter so that tests can make creation fail or keep the threads.
#pragma once

#include <functional>

namespace lumisto::platform {

class ThreadStarter {
 public:
  virtual ~ThreadStarter() = default;
  // Runs `body` on a new detached thread. False when no thread was created.
  virtual bool Start(std::function<void()> body) = 0;
};

// Detached std::threads. `onThreadStart`, when given, runs first on every new
// thread (the crash reporter uses it to give each thread its signal stack).
class PosixThreadStarter : public ThreadStarter {
 public:
  explicit PosixThreadStarter(std::function<void()> onThreadStart = nullptr)
      : onThreadStart_(std::move(onThreadStart)) {}
  bool Start(std::function<void()> body) override;

 private:
  std::function<void()> onThreadStart_;
};

}  // namespace lumisto::platform
