// The samba backend as the backend choice builds it (netapi/backend.h):
// the settings are checked, the bridge started and greeted, so that a
// backend that cannot work is reported at start-up.
//
//   NetworkUser          the account controllers are asked as, DOMAIN\user
//                        (or user@domain)
//   NetworkPasswordFile  a file whose first line is its password; refused
//                        unless only the agent's user may read it
//   NetworkKerberos      "yes": the Kerberos credential cache of the agent's
//                        user instead of a password
//   NetworkTimeout       seconds a call to a controller may take (default
//                        30, 1 to 600)
//   NetworkBridge        the bridge program (default: the installed one,
//                        netapi/samba/bridge_path.h)
//
// A setting that cannot work is reported with an error event and gives a
// network in which nothing answers (NoNetApi, netapi/no_network.h). So does
// a registry that sets none of NetworkBackend, NetworkUser,
// NetworkPasswordFile and NetworkKerberos (a fresh installation), reported
// as information instead: nothing is wrong.
#pragma once

#include <memory>

#include "netapi/backend.h"

namespace lumisto::netapi {

std::unique_ptr<platform::NetApi> MakeSambaNetApi(const NetworkSettings& settings,
                                                  const BackendServices& services);

}  // namespace lumisto::netapi
