#include "platform/network.h"

#include <signal.h>

namespace lumisto::platform {

bool StartNetworkSystem() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

}  // namespace lumisto::platform
