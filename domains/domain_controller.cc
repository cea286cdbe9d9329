#include "domains/domain_controller.h"

#include "domains/session_poll.h"

namespace lumisto {

CDomainController::CDomainController(DomainServices& services, std::string name, bool monitor,
                                     std::string domainName)
    : services_(services),
      name_(std::move(name)),
      domainName_(std::move(domainName)),
      monitor_(monitor) {}

bool CDomainController::StartDomainControllerThread() {
  if (!Monitor() || threadStarted_.exchange(true)) return false;
  std::shared_ptr<CDomainController> self = shared_from_this();
  if (!services_.threads.Start([self] { DomainControllerThread(self); })) {
    threadStarted_.store(false);
    return false;
  }
  return true;
}

void DomainControllerThread(std::shared_ptr<CDomainController> controller) {
  DomainServices& services = controller->Services();
  if (!controller->Monitor()) return;
  for (;;) {
    int32_t interval = services.config.GetDCQInterval();
    services.clock.SleepMs(interval > 0 ? static_cast<uint64_t>(interval) * 1000 : 0);
    // Stopped, or its domain released, while the thread slept: a controller
    // no longer in the list is not polled again.
    if (!controller->Monitor()) return;
    ControllerSessionEnum(*controller);
    if (!controller->Monitor()) return;
  }
}

}  // namespace lumisto
