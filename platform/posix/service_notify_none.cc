#include "platform/posix/service_notify.h"

namespace lumisto::platform {

bool ServiceManagerListens() { return false; }

bool NotifyServiceManager(const char* /*message*/) { return true; }

}  // namespace lumisto::platform
