// Which network management backend answers the agent's questions about
// domains, controllers, sessions, users and groups.
//
// Each backend lives in a folder of its own below netapi/ and implements
// platform::NetApi; the build lists the backends this system has
// (netapi/backends_posix.cc, netapi/backends_win32.cc). MakeNetApi is the
// one place that chooses among them, once, at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/event_sink.h"
#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/name_service.h"
#include "platform/netapi.h"
#include "platform/thread.h"

namespace lumisto::netapi {

// The registry values that choose and configure the backend; empty (or 0)
// when not set.
struct NetworkSettings {
  std::string backend;           // NetworkBackend: a backend's name
  std::string simulatedNetwork;  // SimulatedNetwork: the simulated network's file
  std::string user;              // NetworkUser: DOMAIN\user
  std::string passwordFile;      // NetworkPasswordFile: holds the password on its first line
  bool kerberos = false;         // NetworkKerberos is "yes"
  int32_t timeoutSeconds = 0;    // NetworkTimeout: how long a controller may take
  std::string bridge;            // NetworkBridge: the bridge program
};

// What a backend may use. Everything outlives the backend; the pointers
// may be null where the system offers no such thing.
struct BackendServices {
  platform::FileSystem& files;
  EventSink& events;
  platform::ThreadStarter* threads = nullptr;
  platform::ProcessLauncher* launcher = nullptr;
  platform::NameService* names = nullptr;  // the local host's name
};

struct NetBackend {
  const char* name;  // as the NetworkBackend value names it
  std::unique_ptr<platform::NetApi> (*make)(const NetworkSettings& settings,
                                            const BackendServices& services);
};

// The backends of this system; the first is the one used when no setting
// names one.
extern const NetBackend kNetBackends[];
extern const size_t kNetBackendCount;

// The backend the settings choose:
//   - NetworkBackend names one of this system's backends (letter case
//     ignored): that one;
//   - NetworkBackend not set: "simulated" when SimulatedNetwork is set,
//     otherwise this system's first backend;
//   - NetworkBackend names none: the error "NetworkBackend %s unknown: no
//     network is asked" and a network in which nothing answers (NoNetApi,
//     netapi/no_network.h).
// Never null.
std::unique_ptr<platform::NetApi> MakeNetApi(const NetworkSettings& settings,
                                             const BackendServices& services);

}  // namespace lumisto::netapi
