// The network the agent asks, chosen by the registry. The one place that
// reads the network settings:
//
//   NetworkBackend       "samba": real controllers through the network
//                        bridge; "simulated": the simulated network file.
//                        Absent: "simulated" when SimulatedNetwork is set,
//                        else "samba". Any other value: an error event, and
//                        no network (every call fails as when nothing
//                        answers).
//   SimulatedNetwork     the simulated network's file
//   NetworkUser          the samba backend's account, DOMAIN\user
//   NetworkPasswordFile  a file whose first line is its password; refused
//                        (error event, no network) unless only the agent's
//                        user may read it
//   NetworkKerberos      "yes": the Kerberos credential cache of the agent's
//                        user instead of a password
//   NetworkTimeout       seconds a call to a controller may take (default
//                        30, 1 to 600)
//   NetworkBridge        the bridge program (default: lumisto-netbridge in
//                        the agent's own folder)
//
// The samba backend starts its bridge here, so that a bridge that cannot
// work is reported at start-up.
#pragma once

#include <memory>

#include "platform/netapi.h"

namespace lumisto {
class EventSink;
}
namespace lumisto::platform {
class ProcessLauncher;
class Registry;
class ThreadStarter;
}  // namespace lumisto::platform

namespace lumisto::netapi {

// `events`, `launcher` and `threads` must outlive the result.
std::unique_ptr<platform::NetApi> SelectNetworkBackend(platform::Registry& registry,
                                                       EventSink& events,
                                                       platform::ProcessLauncher& launcher,
                                                       platform::ThreadStarter& threads);

}  // namespace lumisto::netapi
