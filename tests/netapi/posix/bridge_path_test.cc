// Where the samba backend looks for its bridge when NetworkBridge names
// none: the installed agent takes the installed bridge, any other copy of
// the agent the one beside it when there is one.
#include "netapi/samba/bridge_path.h"

#include <gtest/gtest.h>

#include "tests/fakes/real_system.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto::netapi {
namespace {

TEST(BridgePath, TheInstalledAgentTakesTheInstalledBridgeAndOthersTheOneBesideThem) {
  testing::TempDir dir;
  // An installation with a bridge left beside the agent as well: the
  // installed agent must not take it.
  BridgeLayout layout{dir.Write("usr/sbin/Lumisto", ""),
                      dir.Write("usr/libexec/lumisto/lumisto-netbridge", "")};
  dir.Write("usr/sbin/lumisto-netbridge", "");
  dir.Write("build/bin/Lumisto", "");
  std::string built = dir.Write("build/bin/lumisto-netbridge", "");
  dir.Write("copy/Lumisto", "");

  struct Case {
    std::string program;
    std::string bridge;
  } cases[] = {
      {layout.program, layout.bridge},
      {dir.PathOf("build/bin/Lumisto"), built},
      {dir.PathOf("copy/Lumisto"), layout.bridge},  // nothing beside it
      {"", layout.bridge},                          // its own path unknown
      {"Lumisto", layout.bridge},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DefaultBridgePath(c.program, layout, *testing::RealSystem().files), c.bridge)
        << c.program;
}

}  // namespace
}  // namespace lumisto::netapi
