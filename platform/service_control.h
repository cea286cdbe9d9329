// The service control manager's side of a service: the dispatcher that runs
// the service main, the registration of its control handler, and status
// reports.
#pragma once

#include <cstdint>
#include <functional>

namespace lumisto::platform {

// Service states and controls, as the platform numbers them.
enum ServiceState : uint32_t {
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
};
enum ServiceControlCode : uint32_t {
  kServiceControlStop = 1,
  kServiceControlInterrogate = 4,
};
constexpr uint32_t kServiceWin32OwnProcess = 16;
constexpr uint32_t kServiceAcceptStop = 1;

// The seven fields of a status report.
struct ServiceStatus {
  uint32_t serviceType = 0;
  uint32_t currentState = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

using ServiceMainFunction = std::function<void(int argc, char** argv)>;
using ServiceHandlerFunction = std::function<void(uint32_t control)>;
// Identifies a registered handler; 0 means none.
using ServiceStatusHandle = uintptr_t;

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // Runs `serviceMain` for the service `name` and dispatches controls to the
  // registered handler on the calling thread; returns when the service main
  // has returned. False when the dispatcher cannot run.
  virtual bool StartServiceCtrlDispatcher(const char* name, ServiceMainFunction serviceMain) = 0;
  // After StartServiceCtrlDispatcher has returned false: true when it failed
  // because the service control manager did not start this process (it was
  // started from a console), the one failure the person who started it can
  // mend. Systems whose dispatcher runs anywhere never answer true.
  virtual bool NotStartedByServiceManager() const { return false; }
  virtual ServiceStatusHandle RegisterServiceCtrlHandler(const char* name,
                                                         ServiceHandlerFunction handler) = 0;
  virtual bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) = 0;
};

}  // namespace lumisto::platform
