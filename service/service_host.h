// The service host: the process entry and the service main. It ties the
// status reporter (the protocol with the service manager) to start-up (the
// agent's steps) and ends the service: after a stop, or a failure, it saves
// the logon cache and reports the stop with the exit code.
//
// Threads: Main() runs the dispatcher and, inside it, the control handler
// on the calling (main) thread; ServiceMain runs on the service thread the
// dispatcher gives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "service/agent.h"
#include "service/registry_settings.h"
#include "service/startup.h"
#include "service/status_reporter.h"

namespace lumisto {

inline constexpr const char* kServiceName = "KORVANE Lumisto";

class ServiceHost {
 public:
  // `installCrashHandler`, when given, is the first thing the service main
  // does. Everything outlives the host.
  ServiceHost(Agent& agent, const AgentSettings& settings,
              std::function<void()> installCrashHandler = nullptr, StartupOptions options = {});

  // The process entry: runs the dispatcher until the service has stopped.
  // Returns the process's exit status: 0 after a stop, the ExitCode of a
  // failure otherwise.
  int Main();
  void ServiceMain(int argc, char** argv);

  Startup& startup() { return startup_; }
  StatusReporter& reporter() { return reporter_; }

 private:
  Agent& agent_;
  std::function<void()> installCrashHandler_;
  StatusReporter reporter_;
  Startup startup_;
  // Written by the service thread before the dispatcher returns.
  std::atomic<uint32_t> exitCode_{0};
};

}  // namespace lumisto
