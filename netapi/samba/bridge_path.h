// Where the samba backend finds its bridge when NetworkBridge names none.
//
// The installation puts the agent and its bridge where the build's install
// layout says (GNU install directories, fixed when the build is configured:
// by default /usr/local/sbin/Lumisto and
// /usr/local/libexec/lumisto/lumisto-netbridge; the Debian package's /usr).
// The agent that runs from that place takes that bridge and never looks
// anywhere else. An agent running from anywhere else (the build tree's
// bin/, where the build copies the bridge beside it, or a copy of the
// program) takes the bridge beside itself when there is one, and otherwise
// the installed one.
#pragma once

#include <string>

namespace lumisto::platform {
class FileSystem;
}

namespace lumisto::netapi {

struct BridgeLayout {
  std::string program;  // the installed agent's full path
  std::string bridge;   // the installed bridge's full path
};

// This build's install layout.
BridgeLayout InstalledBridgeLayout();

// The bridge for the agent whose own full path is `program` ("" when it
// cannot be read); `files` tells whether a bridge is beside it.
std::string DefaultBridgePath(const std::string& program, const BridgeLayout& layout,
                              platform::FileSystem& files);

}  // namespace lumisto::netapi
