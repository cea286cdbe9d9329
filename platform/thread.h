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

}  // namespace lumisto::platform
