// The network backends of POSIX systems.
#include "netapi/backend.h"
#include "netapi/samba/samba_backend.h"
#include "netapi/simulated/simulated_network.h"

namespace lumisto::netapi {

namespace {

std::unique_ptr<platform::NetApi> MakeSimulated(const NetworkSettings& settings,
                                                const BackendServices& services) {
  return std::make_unique<SimulatedNetApi>(settings.simulatedNetwork, services.files,
                                           services.events);
}

}  // namespace

const NetBackend kNetBackends[] = {
    {"samba", &MakeSambaNetApi},
    {"simulated", &MakeSimulated},
};
const size_t kNetBackendCount = sizeof(kNetBackends) / sizeof(kNetBackends[0]);

}  // namespace lumisto::netapi
