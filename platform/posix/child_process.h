// Children started with posix_spawn, talking through pipes.
#pragma once

#include "platform/child_process.h"

namespace lumisto::platform {

// posix_spawn with pipes: the child gets the default action for SIGPIPE and
// an empty signal mask whatever the agent's threads have set.
class PosixProcessLauncher : public ProcessLauncher {
 public:
  std::unique_ptr<ChildProcess> Start(const std::string& program,
                                      const std::vector<std::string>& args,
                                      std::string* error) override;
};

}  // namespace lumisto::platform
