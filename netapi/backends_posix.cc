// The network backends of POSIX systems.
#include "netapi/backend.h"
#include "netapi/samba/samba_backend.h"
#include "netapi/simulated/simulated_network.h"

namespace lumisto::netapi {

const NetBackend kNetBackends[] = {
    {"samba", &MakeSambaNetApi},
    {"simulated", &MakeSimulatedNetApi},
};
const size_t kNetBackendCount = sizeof(kNetBackends) / sizeof(kNetBackends[0]);

}  // namespace lumisto::netapi
