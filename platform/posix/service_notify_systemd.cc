#include <systemd/sd-daemon.h>

#include <cstdlib>

#include "platform/posix/service_notify.h"

namespace lumisto::platform {

bool ServiceManagerListens() { return std::getenv("NOTIFY_SOCKET") != nullptr; }

bool NotifyServiceManager(const char* message) { return sd_notify(0, message) >= 0; }

}  // namespace lumisto::platform
