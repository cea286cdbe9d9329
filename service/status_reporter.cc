#include "service/status_reporter.h"

#include <utility>

namespace lumisto {

namespace {

constexpr uint32_t kAcceptedOnceStarted = platform::kServiceAcceptStop |
                                          platform::kServiceAcceptShutdown |
                                          platform::kServiceAcceptPreshutdown;

bool IsStop(uint32_t control) {
  return control == platform::kServiceControlStop || control == platform::kServiceControlShutdown ||
         control == platform::kServiceControlPreshutdown;
}

}  // namespace

std::string StatusReporter::RunningText() { return "running"; }

bool StatusReporter::Register(const char* serviceName) {
  // A control may arrive as soon as the handler is registered; it waits
  // for the lock until the handle it reports with is in place.
  MutexLock lock(&mu_);
  handle_ = control_.RegisterServiceCtrlHandler(serviceName,
                                                [this](uint32_t control) { Handle(control); });
  if (handle_ == 0) return false;
  status_.serviceType = platform::kServiceWin32OwnProcess;
  status_.serviceSpecificExitCode = 0;
  return true;
}

bool StatusReporter::ReportLocked(uint32_t state, uint32_t waitHint, std::string text) {
  status_.controlsAccepted = state == platform::kServiceStartPending ? 0 : kAcceptedOnceStarted;
  status_.currentState = state;
  status_.waitHint = waitHint;
  status_.text = std::move(text);
  if (state == platform::kServiceRunning || state == platform::kServiceStopped) {
    status_.checkPoint = 0;
  } else {
    status_.checkPoint = static_cast<uint32_t>(checkPointCounter_++);
  }
  return control_.SetServiceStatus(handle_, status_);
}

void StatusReporter::ReportFailed() {
  events_.LogEvent(kEventInformation, "SetServiceStatus failed.");
}

StatusReporter::Outcome StatusReporter::ReportStartUp(uint32_t state, uint32_t waitHint,
                                                      std::string text) {
  bool reported;
  {
    MutexLock lock(&mu_);
    // Checked under the lock the handler sets it under: once the handler
    // has reported stop-pending, start-up reports nothing more.
    if (stopRequested_) return Outcome::kStopRequested;
    // Running already: the manager has been told, and going back to
    // start-pending would confuse it.
    if (runningEarly_ && state != platform::kServiceRunning) return Outcome::kGoOn;
    reported = ReportLocked(state, waitHint, std::move(text));
  }
  if (reported) return Outcome::kGoOn;
  ReportFailed();
  return Outcome::kReportFailed;
}

StatusReporter::Outcome StatusReporter::ReportStarting(const std::string& step, uint32_t waitHint) {
  return ReportStartUp(platform::kServiceStartPending, waitHint, "starting: " + step);
}

StatusReporter::Outcome StatusReporter::ReportWaitingToStart(const std::string& step,
                                                             uint32_t waitHint) {
  if (control_.StopReachesAStartingService()) return ReportStarting(step, waitHint);
  bool reported;
  {
    MutexLock lock(&mu_);
    if (stopRequested_) return Outcome::kStopRequested;
    if (runningEarly_) return Outcome::kGoOn;
    reported = ReportLocked(platform::kServiceRunning, 0, "starting: " + step);
    runningEarly_ = reported;
  }
  if (reported) return Outcome::kGoOn;
  ReportFailed();
  return Outcome::kReportFailed;
}

StatusReporter::Outcome StatusReporter::ReportRunning() {
  return ReportStartUp(platform::kServiceRunning, 0, RunningText());
}

void StatusReporter::ReportStopping(const std::string& step, uint32_t waitHint) {
  bool reported;
  {
    MutexLock lock(&mu_);
    reported = ReportLocked(platform::kServiceStopPending, waitHint, "stopping: " + step);
  }
  if (!reported) ReportFailed();
}

const char* StatusReporter::FailureWords(ExitCode code) {
  switch (code) {
    case ExitCode::kSuccess:
      return "";
    case ExitCode::kNetworkSystem:
      return "the network system could not be started";
    case ExitCode::kResources:
      return "a thread or the stop event could not be made";
    case ExitCode::kPort:
      return "the agent port could not be bound";
    case ExitCode::kServiceManager:
      return "the service manager could not be told";
    case ExitCode::kRegistry:
      return "no installation directory in the registry";
    case ExitCode::kNotAService:
      return "not started by the service manager";
    case ExitCode::kDataFolder:
      return "the data folder could not be prepared";
  }
  return "failed";
}

void StatusReporter::ReportStopped(ExitCode code) {
  bool reported;
  {
    MutexLock lock(&mu_);
    const bool failed = code != ExitCode::kSuccess;
    status_.win32ExitCode = failed ? platform::kServiceSpecificError : 0;
    status_.serviceSpecificExitCode = static_cast<uint32_t>(code);
    std::string text = "stopped";
    if (failed) {
      text += std::string(": ") + FailureWords(code) + " (exit status " +
              std::to_string(static_cast<uint32_t>(code)) + ")";
    }
    reported = ReportLocked(platform::kServiceStopped, 0, std::move(text));
  }
  if (!reported) ReportFailed();
}

bool StatusReporter::BeginStopLocked(ExitCode code) {
  // The first reason stands: a stop control after a failure does not make
  // the failure a clean stop.
  if (!stopRequested_) stopCode_ = code;
  stopRequested_ = true;
  bool reported = ReportLocked(platform::kServiceStopPending, kStopWaitHintMs, "stopping");
  // A stop that arrives before start-up has made the event is kept; start-up
  // ends at its next step.
  if (stopEvent_ != nullptr) stopEvent_->Set();
  return reported;
}

void StatusReporter::Handle(uint32_t control) {
  bool reported;
  {
    MutexLock lock(&mu_);
    if (IsStop(control)) {
      reported = BeginStopLocked(ExitCode::kSuccess);
    } else {
      reported = ReportLocked(status_.currentState, 0, status_.text);
    }
  }
  if (!reported) ReportFailed();
}

void StatusReporter::StopOnFailure(ExitCode code) {
  bool reported;
  {
    MutexLock lock(&mu_);
    reported = BeginStopLocked(code);
  }
  if (!reported) ReportFailed();
}

bool StatusReporter::StopRequested() const {
  MutexLock lock(&mu_);
  return stopRequested_;
}

ExitCode StatusReporter::StopCode() const {
  MutexLock lock(&mu_);
  return stopCode_;
}

void StatusReporter::SetStopEvent(platform::ManualResetEvent* event) {
  MutexLock lock(&mu_);
  stopEvent_ = event;
  if (stopRequested_ && event != nullptr) event->Set();
}

}  // namespace lumisto
