#include "platform/posix/service_control.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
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

bool PosixServiceControl::SetServiceStatus(ServiceStatusHandle handle,
                                           const ServiceStatus& status) {
  if (handle != reinterpret_cast<ServiceStatusHandle>(this)) return false;
  if (!ServiceManagerListens()) return true;
  char message[256];
  const char* extra = "";
  if (status.currentState == kServiceRunning) extra = "READY=1\n";
  if (status.currentState == kServiceStopPending) extra = "STOPPING=1\n";
  std::snprintf(message, sizeof message, "%sSTATUS=%s (checkpoint %u)", extra,
                StateName(status.currentState), status.checkPoint);
  // Start-up may sleep for as long as the administrator asked: tell the
  // manager how long the next step may take so it does not give up on us.
  if (status.currentState == kServiceStartPending && status.waitHint > 0) {
    size_t used = std::char_traits<char>::length(message);
    std::snprintf(message + used, sizeof message - used, "\nEXTEND_TIMEOUT_USEC=%llu",
                  static_cast<unsigned long long>(status.waitHint) * 1000ull);
  }
  return NotifyServiceManager(message);
}

}  // namespace lumisto::platform
