// Lumisto.exe started from a console rather than by the service control
// manager.
#include <gtest/gtest.h>

#include <sstream>

#include "service/service_host.h"
#include "tests/service/service_fixture.h"

namespace lumisto {
namespace {

// The dispatcher fails either way; only the console's failure prints how to
// install the service, and it ends with its own exit status.
TEST(ConsoleStart, SaysHowToInstallAndFails) {
  struct ServiceControl : testing::FakeServiceControl {
    bool NotStartedByServiceManager() const override { return fromConsole; }
    bool fromConsole = false;
  };
  for (bool fromConsole : {true, false}) {
    SCOPED_TRACE(fromConsole);
    ServiceControl scm;
    scm.failDispatcher = true;
    scm.fromConsole = fromConsole;
    testing::FakeRegistry registry;
    const AgentSettings settings = ReadAgentSettings(registry);
    testing::FakeClock clock;
    testing::FakeThreadStarter threads;
    testing::RecordingEventSink events;
    testing::FakeNetApi net;
    AgentServices services{
        scm, clock, threads, events, *testing::RealSystem().files, &testing::NetworkStarts, net};
    Agent agent{services};
    ServiceHost host{agent, settings};
    std::ostringstream console;
    EXPECT_EQ(host.Main(console),
              static_cast<int>(fromConsole ? ExitCode::kNotAService : ExitCode::kServiceManager));
    EXPECT_EQ(events.Texts(), std::vector<std::string>{"StartServiceCtrlDispatcher failed."});
    if (fromConsole) {
      EXPECT_EQ(console.str(), kConsoleStartHelp);
      EXPECT_NE(console.str().find("sc create \"KORVANE Lumisto\""), std::string::npos);
      EXPECT_NE(console.str().find("msiexec /i"), std::string::npos);
    } else {
      EXPECT_EQ(console.str(), "");
    }
  }
}

}  // namespace
}  // namespace lumisto
