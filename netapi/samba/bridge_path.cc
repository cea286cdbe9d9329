#include "netapi/samba/bridge_path.h"

#include "platform/file_system.h"

// Set by the build from its install layout (netapi/CMakeLists.txt).
#ifndef LUMISTO_INSTALLED_AGENT
#error "LUMISTO_INSTALLED_AGENT must name the installed agent's path"
#endif
#ifndef LUMISTO_INSTALLED_BRIDGE
#error "LUMISTO_INSTALLED_BRIDGE must name the installed bridge's path"
#endif

namespace lumisto::netapi {

namespace {

constexpr const char* kBridgeName = "lumisto-netbridge";

}  // namespace

BridgeLayout InstalledBridgeLayout() { return {LUMISTO_INSTALLED_AGENT, LUMISTO_INSTALLED_BRIDGE}; }

std::string DefaultBridgePath(const std::string& program, const BridgeLayout& layout,
                              platform::FileSystem& files) {
  if (program.empty() || program == layout.program) return layout.bridge;
  size_t slash = program.rfind('/');
  if (slash == std::string::npos) return layout.bridge;
  std::string beside = program.substr(0, slash + 1) + kBridgeName;
  return files.Stamp(beside).exists ? beside : layout.bridge;
}

}  // namespace lumisto::netapi
