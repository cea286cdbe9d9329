// The Windows service control manager's side of the agent.
#pragma once

#include "platform/service_control.h"

namespace lumisto::platform {

// StartServiceCtrlDispatcherA with a one-entry service table,
// RegisterServiceCtrlHandlerExA and SetServiceStatus. The extended handler
// form is the one the system hands the pre-shutdown notice to; every
// control is passed on to the agent's handler and answered NO_ERROR.
//
// The service main and the control handler the platform calls are plain C
// functions without a context argument, while the agent hands in
// std::functions: the two functions are kept in one process-wide slot,
// which fixed C trampolines read. A process therefore runs one dispatcher at
// a time, as the platform allows anyway: a dispatcher started while another
// runs fails (ERROR_SERVICE_ALREADY_RUNNING), and a handler registered last
// is the one that receives controls. Objects of this class are views of that
// slot; any of them may be used from any thread.
//
// Started from a console (not by the service control manager) the
// dispatcher fails and returns false. A status handle is the platform's
// SERVICE_STATUS_HANDLE as an integer. The words of a status report have no
// place in the system's status record and are not sent.
//
// The service control manager sends no control but interrogate to a
// service that reports start-pending.
class Win32ServiceControl : public ServiceControl {
 public:
  bool StartServiceCtrlDispatcher(const char* name, ServiceMainFunction serviceMain) override;
  ServiceStatusHandle RegisterServiceCtrlHandler(const char* name,
                                                 ServiceHandlerFunction handler) override;
  bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) override;
  bool StopReachesAStartingService() const override { return false; }
};

}  // namespace lumisto::platform
