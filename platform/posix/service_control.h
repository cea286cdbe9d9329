// The agent as a foreground process under any service manager:
//  - the service main runs on a thread of its own;
//  - SIGTERM and SIGINT are the stop control, SIGHUP the interrogate control,
//    delivered to the handler on the dispatcher's (calling) thread;
//  - status reports go to the service manager when it listens for them
//    (platform/posix/service_notify.h: READY=1 on running, STOPPING=1 on
//    stop-pending, STATUS= with the report's words, EXTEND_TIMEOUT_USEC=
//    with a pending report's wait hint), and are otherwise silent;
//  - a stop reaches the service in every state, start-up included.
// The three signals are blocked in the calling thread before the service
// main starts, so every thread the agent starts inherits the block and only
// the dispatcher receives them.
#pragma once

#include <string>

#include "base/mutex.h"
#include "platform/service_control.h"

namespace lumisto::platform {

class PosixServiceControl : public ServiceControl {
 public:
  bool StartServiceCtrlDispatcher(const char* name, ServiceMainFunction serviceMain) override;
  ServiceStatusHandle RegisterServiceCtrlHandler(const char* name,
                                                 ServiceHandlerFunction handler) override;
  bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) override;
  bool StopReachesAStartingService() const override { return true; }

  // The message a status report sends the service manager.
  static std::string NotifyMessage(const ServiceStatus& status);

 private:
  Mutex mu_;
  ServiceHandlerFunction handler_ GUARDED_BY(mu_);
};

}  // namespace lumisto::platform
