#include "platform/host_name.h"

#include <limits.h>
#include <unistd.h>

namespace lumisto::platform {

bool LocalHostName(std::string* name) {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return false;
  *name = buffer;
  return true;
}

}  // namespace lumisto::platform
