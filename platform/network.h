// Start-up of the network system, done once before any socket is made.
#pragma once

namespace lumisto::platform {

// Prepares the process for sockets (on POSIX systems: a peer that closes its
// end must make a send fail, not end the process, so SIGPIPE is ignored).
// False when the network system cannot be started.
bool StartNetworkSystem();

}  // namespace lumisto::platform
