// The system's real implementations, for tests that need the real thing:
// sockets on loopback, files in a scratch folder, the real clock and
// threads, the resolver. Built once per test binary, as a program builds
// them.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace lumisto::testing {

inline platform::System& RealSystem() {
  static std::unique_ptr<platform::System> system = platform::MakePlatform({});
  return *system;
}

}  // namespace lumisto::testing
