// The network backends of Windows and the choice among them.
#include <gtest/gtest.h>

#include "netapi/backend.h"
#include "netapi/win32/win32_net_api.h"
#include "platform/win32/file_system.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto {
namespace {

TEST(Win32Backends, TheSystemsOwnCallsUnlessTheSettingsSayOtherwise) {
  platform::Win32FileSystem files;
  testing::RecordingEventSink events;
  netapi::BackendServices services{files, events};
  const struct {
    const char* backend;
    const char* simulatedNetwork;
    bool windows;
  } cases[] = {
      {"", "", true},
      {"Windows", "", true},
      {"", "C:\\lumisto\\network.json", false},
      {"simulated", "", false},
      {"windows", "C:\\lumisto\\network.json", true},
  };
  for (const auto& c : cases) {
    netapi::NetworkSettings settings;
    settings.backend = c.backend;
    settings.simulatedNetwork = c.simulatedNetwork;
    std::unique_ptr<platform::NetApi> net = netapi::MakeNetApi(settings, services);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(dynamic_cast<netapi::Win32NetApi*>(net.get()) != nullptr, c.windows)
        << "NetworkBackend '" << c.backend << "', SimulatedNetwork '" << c.simulatedNetwork << "'";
  }
  EXPECT_TRUE(events.Events().empty());
}

}  // namespace
}  // namespace lumisto
