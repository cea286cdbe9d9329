#include "platform/posix/service_control.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/posix/service_notify.h"

namespace lumisto::platform {

namespace {

const char* StateName(uint32_t state) {
  switch (state) {
    case kServiceStopped:
      return "stopped";
    case kServiceStartPending:
      return "start pending";
    case kServiceStopPending:
      return "stop pending";
    case kServiceRunning:
      return "running";
    default:
      return "unknown";
  }
}

}  // namespace

bool PosixServiceControl::StartServiceCtrlDispatcher(const char* /*name*/,
                                                     ServiceMainFunction serviceMain) {
  sigset_t controls;
  sigemptyset(&controls);
  sigaddset(&controls, SIGTERM);
  sigaddset(&controls, SIGINT);
  sigaddset(&controls, SIGHUP);
  sigset_t previous;
  if (pthread_sigmask(SIG_BLOCK, &controls, &previous) != 0) return false;

  std::atomic<bool> done{false};
  std::thread service;
  try {
    service = std::thread([&] {
      char name[] = "Lumisto";
      char* argv[] = {name, nullptr};
      serviceMain(1, argv);
      done.store(true);
    });
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return false;
  }

  // Controls are taken from the signal queue in short waits, so that the
  // dispatcher notices when the service main has returned on its own.
  const timespec tick{0, 100 * 1000 * 1000};
  while (!done.load()) {
    int sig = sigtimedwait(&controls, nullptr, &tick);
    if (sig < 0) continue;
    uint32_t control = (sig == SIGHUP) ? kServiceControlInterrogate : kServiceControlStop;
    ServiceHandlerFunction handler;
    {
      MutexLock lock(&mu_);
      handler = handler_;
    }
    if (handler) handler(control);
  }
  service.join();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

ServiceStatusHandle PosixServiceControl::RegisterServiceCtrlHandler(
    const char* name, ServiceHandlerFunction handler) {
  if (name == nullptr || !handler) return 0;
  MutexLock lock(&mu_);
  handler_ = std::move(handler);
  return reinterpret_cast<ServiceStatusHandle>(this);
}

std::string PosixServiceControl::NotifyMessage(const ServiceStatus& status) {
  std::string message;
  if (status.currentState == kServiceRunning) message += "READY=1\n";
  if (status.currentState == kServiceStopPending) message += "STOPPING=1\n";
  message += "STATUS=";
  message += status.text.empty() ? StateName(status.currentState) : status.text;
  // Start-up may sleep for as long as the administrator asked, and a stop
  // saves the logon cache: tell the manager how long the next step may
  // take so it does not give up on us.
  bool pending =
      status.currentState == kServiceStartPending || status.currentState == kServiceStopPending;
  if (pending && status.waitHint > 0) {
    message += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{status.waitHint} * 1000u);
  }
  return message;
}

bool PosixServiceControl::SetServiceStatus(ServiceStatusHandle handle,
                                           const ServiceStatus& status) {
  if (handle != reinterpret_cast<ServiceStatusHandle>(this)) return false;
  if (!ServiceManagerListens()) return true;
  return NotifyServiceManager(NotifyMessage(status).c_str());
}

}  // namespace lumisto::platform
