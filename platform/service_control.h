// The service control manager's side of a service: the dispatcher that runs
// the service main, the registration of its control handler, and status
// reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
  // The system shuts down (sent to services that accept it and are still
  // running), and the earlier notice of it, with more time to act.
  kServiceControlShutdown = 5,
  kServiceControlPreshutdown = 15,
};
constexpr uint32_t kServiceWin32OwnProcess = 16;
// Controls accepted (bits).
constexpr uint32_t kServiceAcceptStop = 1;
constexpr uint32_t kServiceAcceptShutdown = 4;
constexpr uint32_t kServiceAcceptPreshutdown = 0x100;
// The Win32 exit code of a service that stopped on a failure of its own,
// told by its service-specific exit code (ERROR_SERVICE_SPECIFIC_ERROR).
constexpr uint32_t kServiceSpecificError = 1066;

// The seven fields of a status report, and what the service is doing in
// words for a manager that shows it (systemd's STATUS=); the Windows
// service control manager has no place for the words.
struct ServiceStatus {
  uint32_t serviceType = 0;
  uint32_t currentState = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  std::string text;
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
  virtual ServiceStatusHandle RegisterServiceCtrlHandler(const char* name,
                                                         ServiceHandlerFunction handler) = 0;
  virtual bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) = 0;
  // Whether the manager hands a stop to a service that reports
  // start-pending. The Windows service control manager does not (a stop
  // then fails with 1061): a service that waits long while starting must
  // report running first to be stoppable.
  virtual bool StopReachesAStartingService() const = 0;
};

}  // namespace lumisto::platform
