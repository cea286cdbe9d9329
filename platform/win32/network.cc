// Start-up of Windows Sockets.
#include "platform/network.h"

#include <winsock2.h>

namespace lumisto::platform {

bool StartNetworkSystem() {
  // Version 2.2, the one every Windows since 98 has: the socket layer's
  // calls are all in 1.1 too, but nothing is gained by asking for less. The
  // start is never undone: the agent's sockets live until the process ends.
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
    ::WSACleanup();
    return false;
  }
  return true;
}

}  // namespace lumisto::platform
