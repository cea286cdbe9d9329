// The network backends of Windows: the system's own network management and
// security policy calls, and the simulated network.
#include "netapi/backend.h"
#include "netapi/simulated/simulated_network.h"
#include "netapi/win32/win32_net_api.h"

namespace lumisto::netapi {

namespace {

std::unique_ptr<platform::NetApi> MakeWindows(const NetworkSettings& /*settings*/,
                                              const BackendServices& /*services*/) {
  return std::make_unique<Win32NetApi>();
}

}  // namespace

const NetBackend kNetBackends[] = {
    {"windows", &MakeWindows},
    {"simulated", &MakeSimulatedNetApi},
};
const size_t kNetBackendCount = sizeof(kNetBackends) / sizeof(kNetBackends[0]);

}  // namespace lumisto::netapi
