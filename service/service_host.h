// The service host: process entry, service main, control handler, status
// reports and the start-up sequence.
//
// Threads: Main() runs the dispatcher and, inside it, ServiceCtrlHandler on
// the calling (main) thread; ServiceMain and ServiceStart run on the service
// thread the dispatcher gives. The two share the status record, the status
// handle and the stop request (all guarded by statusMu_) and the stop
// event, which the handler alone sets and ServiceStart alone waits on.
//
// Status reports are made one at a time, each under statusMu_ from filling
// the record to handing it to the service control manager, so that the
// manager receives them in the order the agent's state changed. A stop that
// arrives during start-up ends start-up at its next step: no start-pending
// or running report follows the stop-pending one.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "platform/service_control.h"
#include "platform/sync.h"
#include "service/agent.h"

namespace lumisto {

inline constexpr const char* kServiceName = "KORVANE Lumisto";
inline constexpr int32_t kDefaultAgentPort = 10240;

// The exit status of a start from a console (EX_USAGE: the program was run
// the wrong way).
inline constexpr int kExitNotAService = 64;
// What a start from a console prints: the program is a service, and how it
// is installed and started.
extern const char kConsoleStartHelp[];

class ServiceHost {
 public:
  // `installCrashHandler`, when given, is the first thing the service main
  // does; `installDirRead`, when given, receives the installation directory
  // as soon as start-up has read it (the crash reporter keeps a copy that it
  // can read without a lock).
  ServiceHost(Agent& agent, std::function<void()> installCrashHandler = nullptr,
              std::function<void(const std::string&)> installDirRead = nullptr);

  // The process entry: runs the dispatcher until the service has stopped.
  // Returns the process exit status. Started from a console instead of by
  // the service control manager, it writes kConsoleStartHelp to `console`
  // and returns kExitNotAService.
  int Main(std::ostream& console = std::cerr);

  void ServiceMain(int argc, char** argv);
  void ServiceCtrlHandler(uint32_t control);
  // Fills the status record and reports it; false when the report failed
  // (reported as "SetServiceStatus failed.").
  bool ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint)
      EXCLUDES(statusMu_);
  // Runs start-up, then waits for the stop control.
  void ServiceStart(int argc, char** argv);
  // Loads the `etc` files and starts discovery; false only when discovery
  // cannot be started.
  bool InitAgent();

  // Set during start-up; read by tests and by the crash reporter.
  std::string InstallDir() const;
  int32_t AgentPort() const;

  // "%s/etc/%s" below the installation directory ("%s\\etc\\%s" where the
  // system's separator is a backslash). Paths longer than the
  // agent's 255-character limit are refused (empty result) rather than cut,
  // so that a cut path never names some other file.
  std::string EtcPath(const char* fileName) const;

 private:
  // How a start-up step that reports its state went on.
  enum class Step { kGoOn, kReportFailed, kStopRequested };
  // Reports `state` (start-pending or running) unless a stop has been asked
  // for, in which case nothing is reported.
  Step ReportStartUp(uint32_t state, uint32_t waitHint) EXCLUDES(statusMu_);
  Step ReportPending(uint32_t waitHint) {
    return ReportStartUp(platform::kServiceStartPending, waitHint);
  }
  // Fills the status record and hands it to the service control manager.
  bool ReportLocked(uint32_t state, uint32_t exitCode, uint32_t waitHint) REQUIRES(statusMu_);
  bool StopRequested() EXCLUDES(statusMu_);
  // Sleeps the boot delay in pieces, so that a stop is not held up by it.
  void SleepOnBoot(uint64_t ms);
  // Ends a start-up that a stop interrupted.
  void EndStopped();
  void Fail(const char* message);
  // Reads the listener's registry values, makes the listener and starts its
  // thread; false when the thread cannot be created.
  bool StartListener();

  Agent& agent_;
  Platform& platform_;
  std::function<void()> installCrashHandler_;
  std::function<void(const std::string&)> installDirRead_;

  mutable Mutex statusMu_;
  platform::ServiceStatus status_ GUARDED_BY(statusMu_);
  // Published under statusMu_, held across the registration, so a control
  // that arrives at once waits for it.
  platform::ServiceStatusHandle statusHandle_ GUARDED_BY(statusMu_) = 0;
  int32_t checkPointCounter_ GUARDED_BY(statusMu_) = 1;
  const uint32_t exitCode_ = 0;

  // Created by ServiceStart, set by the handler; the event itself is
  // thread-safe.
  std::unique_ptr<platform::ManualResetEvent> stopEvent_ GUARDED_BY(statusMu_);
  bool stopRequested_ GUARDED_BY(statusMu_) = false;
  mutable Mutex settingsMu_;
  std::string installDir_ GUARDED_BY(settingsMu_);
  int32_t agentPort_ GUARDED_BY(settingsMu_) = kDefaultAgentPort;
};

}  // namespace lumisto
