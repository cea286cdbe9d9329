// The agent's registry settings: every value the agent reads from its key,
// read once, at the process's start, into AgentSettings.
//
// main reads them before anything else runs (the network backend is chosen
// from them) and hands them to start-up, which reports what is missing at
// the step that uses it. Nothing else in the agent reads the registry.
//
// All values are read as text whatever their stored type; numbers are
// decimal text converted by ParseRegistryNumber.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "netapi/backend.h"
#include "platform/registry.h"

namespace lumisto {

// The agent's key under the local machine's root (ends in a backslash).
inline constexpr const char* kAgentRegistryKey = "SOFTWARE\\KORVANE\\KORVANE Lumisto\\";

struct AgentSettings {
  // InstallDir: the installation directory; start-up ends without it.
  std::optional<std::string> installDir;
  // AgentPort and SleepOnBoot as read, unchecked (start-up bounds them).
  std::optional<int32_t> agentPort;
  std::optional<int32_t> sleepOnBoot;
  // PayloadKey: the requesting server's key; absent or empty is not set.
  std::string payloadKey;
  // AllowedServers as written; absent is not set.
  std::optional<std::string> allowedServers;
  // WireEncoding as written ("utf8" or "ansi"); absent is UTF-8.
  std::optional<std::string> wireEncoding;
  // The network backend's values (NetworkBackend, SimulatedNetwork,
  // NetworkUser, NetworkPasswordFile, NetworkKerberos, NetworkTimeout,
  // NetworkBridge); a value that cannot be read is left empty.
  netapi::NetworkSettings network;
  // TestFault is present: test builds then fault on purpose (the value is
  // read in every build and acted on in test builds only).
  bool testFault = false;
};

// Opens the agent's key once and reads every value. A missing key or value
// leaves its field absent (or empty).
AgentSettings ReadAgentSettings(platform::Registry& registry);

// Reads one value as text: the data up to its first NUL or its end. False
// when the key or the value cannot be read.
bool ReadRegistryText(platform::Registry& registry, const char* valueName, std::string* text);

// Leading white space is skipped, one optional sign taken, then decimal
// digits up to the first other character; no digits gives 0. There is no
// range check: values past 32 bits wrap.
int32_t ParseRegistryNumber(const std::string& text);

// Single values, as ReadAgentSettings reads them. True when read; the
// target is written only then.
bool ReadInstallDir(platform::Registry& registry, std::string* dir);
bool ReadAgentPort(platform::Registry& registry, int32_t* port);
bool ReadSleepOnBoot(platform::Registry& registry, int32_t* seconds);

}  // namespace lumisto
