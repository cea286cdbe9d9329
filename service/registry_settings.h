// The agent's registry settings, read by start-up.
//
// All values are read as text whatever their stored type; numbers are
// decimal text converted by ParseRegistryNumber.
#pragma once

#include <cstdint>
#include <string>

#include "netapi/backend.h"
#include "platform/registry.h"

namespace lumisto {

// The agent's key under the local machine's root (ends in a backslash).
inline constexpr const char* kAgentRegistryKey = "SOFTWARE\\KORVANE\\KORVANE Lumisto\\";

// Reads a value as text: the data up to its first NUL or its end. False when
// the key or the value cannot be read.
bool ReadRegistryText(platform::Registry& registry, const char* valueName, std::string* text);

// Leading white space is skipped, one optional sign taken, then decimal
// digits up to the first other character; no digits gives 0. There is no
// range check: values past 32 bits wrap.
int32_t ParseRegistryNumber(const std::string& text);

// The installation directory. True when read; `dir` is written only then.
bool ReadInstallDir(platform::Registry& registry, std::string* dir);
// The listener's TCP port. True when read; `port` is written only then.
bool ReadAgentPort(platform::Registry& registry, int32_t* port);
// Seconds to wait during start-up. True when read; written only then.
bool ReadSleepOnBoot(platform::Registry& registry, int32_t* seconds);

// The network backend's values (NetworkBackend, SimulatedNetwork,
// NetworkUser, NetworkPasswordFile, NetworkKerberos, NetworkTimeout,
// NetworkBridge); a value that cannot be read is left empty.
netapi::NetworkSettings ReadNetworkSettings(platform::Registry& registry);

}  // namespace lumisto
