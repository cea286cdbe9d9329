#include "netapi/backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto::netapi {
namespace {

// What a controller named DC1 answers for its sessions.
platform::NetStatus AskDc1(platform::NetApi& net) {
  std::vector<platform::Session> sessions;
  uint32_t resume = 0;
  return net.NetSessionEnum("DC1", &resume, &sessions);
}

// Neither value set chooses the system's first backend: see the tests of
// each system's backends (tests/netapi/posix/samba_backend_test.cc,
// tests/win32/backends_test.cc).
TEST(MakeNetApi, SettingsChooseTheBackend) {
  testing::TempDir dir;
  const std::string file =
      dir.Write("network.json", R"({"controllers": [{"name": "DC1", "domain": "CORP"}]})");
  struct Case {
    const char* backend;
    std::string simulatedNetwork;
    platform::NetStatus dc1;
    const char* error;  // the start-up error, if any
  } cases[] = {
      {"", file, platform::kNerrSuccess, nullptr},
      {"simulated", file, platform::kNerrSuccess, nullptr},
      {"SimUlated", file, platform::kNerrSuccess, nullptr},
      {"simulated", "", platform::kErrorBadNetpath, nullptr},
      {"carrier-pigeon", file, platform::kErrorBadNetpath,
       "NetworkBackend carrier-pigeon unknown: no network is asked"},
  };
  for (const Case& c : cases) {
    testing::RecordingEventSink events;
    NetworkSettings settings;
    settings.backend = c.backend;
    settings.simulatedNetwork = c.simulatedNetwork;
    auto net = MakeNetApi(
        settings, {*testing::RealSystem().files, events, testing::RealSystem().threads.get(),
                   testing::RealSystem().launcher.get()});
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(AskDc1(*net), c.dc1) << c.backend << " " << c.simulatedNetwork;
    if (c.error != nullptr) {
      EXPECT_EQ(events.Events(), (std::vector<testing::RecordedEvent>{{kEventError, c.error}}));
    } else {
      EXPECT_TRUE(events.Events().empty()) << c.backend;
    }
  }
}

}  // namespace
}  // namespace lumisto::netapi
