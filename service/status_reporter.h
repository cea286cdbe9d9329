// The agent's side of the protocol with the service manager: the control
// handler, and the status reports of start-up (start-pending with growing
// checkpoints, the step's name and how long it may take), of running, of
// stopping and of the stop, with the exit code that tells a failure.
//
// Start-up (service/startup.h) reports through it step by step; the service
// host (service/service_host.h) registers it and reports the stop.
//
// Threads: Handle runs on the dispatcher's thread, the reports of start-up
// and of the stop on the service thread, StopOnFailure on any thread. All
// of them share the status record, the stop request and the stop event,
// guarded by mu_. Each report is made under mu_ from filling the record to
// handing it to the manager, so that the manager receives reports in the
// order the agent's state changed; once a stop has been asked for, start-up
// reports nothing more (no start-pending or running follows stop-pending).
#pragma once

#include <cstdint>
#include <string>

#include "base/event_sink.h"
#include "base/mutex.h"
#include "platform/service_control.h"
#include "platform/sync.h"

namespace lumisto {

// How the agent's process ends: its exit status on POSIX systems, and on
// Windows the service-specific exit code of the stopped report (with the
// Win32 exit code ERROR_SERVICE_SPECIFIC_ERROR) and the process's exit
// code. The numbers are the BSD sysexits.h ones, which systemd names in
// `systemctl status` ("status=78/CONFIG").
enum class ExitCode : uint32_t {
  kSuccess = 0,
  // The network system could not be started.
  kNetworkSystem = 69,  // EX_UNAVAILABLE
  // A thread or the stop event could not be made.
  kResources = 71,  // EX_OSERR
  // The agent port could not be bound.
  kPort = 75,  // EX_TEMPFAIL
  // The dispatcher could not run, the handler could not be registered, or a
  // status report failed.
  kServiceManager = 76,  // EX_PROTOCOL
  // The registry: no installation directory (or no key to read).
  kRegistry = 78,  // EX_CONFIG
};

// The time a stop is given to save the logon cache and end (the wait hint of
// the stop-pending reports).
inline constexpr uint32_t kStopWaitHintMs = 30000;

class StatusReporter {
 public:
  enum class Outcome { kGoOn, kReportFailed, kStopRequested };

  // Both outlive the reporter.
  StatusReporter(platform::ServiceControl& control, EventSink& events)
      : control_(control), events_(events) {}

  // Registers the control handler under `serviceName`. False when that
  // fails: nothing may be reported then.
  bool Register(const char* serviceName) EXCLUDES(mu_);

  // Start-pending with the next checkpoint, "starting: " and the step's
  // words. Nothing is reported once a stop has been asked for (then
  // kStopRequested). A failed report is reported as the event
  // "SetServiceStatus failed." (then kReportFailed).
  Outcome ReportStarting(const std::string& step, uint32_t waitHint) EXCLUDES(mu_);
  // A long wait before start-up goes on (the boot delay). Where the manager
  // hands a stop to a starting service, one more start-pending report.
  // Where it does not, the service reports running (accepting the stop) so
  // that the wait can be stopped, and the reports of the steps after it
  // leave that state as it is until ReportRunning.
  Outcome ReportWaitingToStart(const std::string& step, uint32_t waitHint) EXCLUDES(mu_);
  // Running, with RunningText(); nothing once a stop has been asked for.
  Outcome ReportRunning() EXCLUDES(mu_);
  // Stop-pending with the next checkpoint, "stopping: " and the step's
  // words.
  void ReportStopping(const std::string& step, uint32_t waitHint) EXCLUDES(mu_);
  // Stopped. A code other than kSuccess is reported as a failure of the
  // service's own (ERROR_SERVICE_SPECIFIC_ERROR and the code), in words
  // for managers that show them.
  void ReportStopped(ExitCode code) EXCLUDES(mu_);

  // The control handler. Stop, shutdown and pre-shutdown ask the service to
  // stop: stop-pending is reported with kStopWaitHintMs and the stop event
  // set. Any other control re-reports the current state with wait hint 0.
  void Handle(uint32_t control) EXCLUDES(mu_);
  // Ends the service from inside, with `code` as its exit code: as a stop
  // control does, on any thread.
  void StopOnFailure(ExitCode code) EXCLUDES(mu_);

  bool StopRequested() const EXCLUDES(mu_);
  // kSuccess for a stop the manager asked for, the code of StopOnFailure
  // otherwise.
  ExitCode StopCode() const EXCLUDES(mu_);
  // The event that a stop sets (the service waits on it once running); set
  // at once when a stop came before it. Outlives the reporter's use of it.
  void SetStopEvent(platform::ManualResetEvent* event) EXCLUDES(mu_);

  // What a running agent reports in words: the one place it is made.
  static std::string RunningText();
  // What an exit code says went wrong ("" for kSuccess).
  static const char* FailureWords(ExitCode code);

 private:
  // Fills the status record and hands it to the manager.
  bool ReportLocked(uint32_t state, uint32_t waitHint, std::string text) REQUIRES(mu_);
  Outcome ReportStartUp(uint32_t state, uint32_t waitHint, std::string text) EXCLUDES(mu_);
  // Records the stop and reports stop-pending; false when the report failed.
  bool BeginStopLocked(ExitCode code) REQUIRES(mu_);
  void ReportFailed();

  platform::ServiceControl& control_;
  EventSink& events_;

  mutable Mutex mu_;
  platform::ServiceStatus status_ GUARDED_BY(mu_);
  // Published under mu_, held across the registration, so a control that
  // arrives at once waits for it.
  platform::ServiceStatusHandle handle_ GUARDED_BY(mu_) = 0;
  // Starts at 1 and is never reset: the checkpoints of start-up are 1, 2, 3,
  // ... and a later stop-pending report continues the sequence.
  int32_t checkPointCounter_ GUARDED_BY(mu_) = 1;
  bool stopRequested_ GUARDED_BY(mu_) = false;
  ExitCode stopCode_ GUARDED_BY(mu_) = ExitCode::kSuccess;
  platform::ManualResetEvent* stopEvent_ GUARDED_BY(mu_) = nullptr;
  // Running was reported before start-up's end (ReportWaitingToStart).
  bool runningEarly_ GUARDED_BY(mu_) = false;
};

}  // namespace lumisto
