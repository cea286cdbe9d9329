// The agent's process entry. The process-wide objects are built here and
// nowhere else; every component is handed what it uses.
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/network.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/simulated_network.h"
#include "platform/thread.h"
#include "service/agent.h"
#include "service/event_sink.h"
#include "service/registry_settings.h"
#include "service/service_host.h"

namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : fallback;
}

}  // namespace

int main(int /*argc*/, char** /*argv*/) {
  using namespace lumisto;
  // The agent has no command line: its arguments are ignored.
  static platform::PosixEventLog eventLog(EnvOr("LUMISTO_EVENTLOG", ""), /*useSyslog=*/true);
  static EventLogReporter events(eventLog);
  static platform::FileRegistry registry(EnvOr("LUMISTO_REGISTRY", "/etc/korvane/lumisto.reg"),
                                         kAgentRegistryKey);
  static platform::PosixClock clock;
  static platform::PosixThreadStarter threads;
  static platform::PosixServiceControl serviceControl;
  // The network is simulated from the file the registry names; without one,
  // every network call fails as when no controller answers.
  std::string simulatedNetwork;
  if (!ReadRegistryText(registry, "SimulatedNetwork", &simulatedNetwork)) simulatedNetwork.clear();
  static platform::SimulatedNetApi net(simulatedNetwork, events);
  static Platform platform{
      serviceControl, registry, clock, threads, events, &platform::StartNetworkSystem, &net};
  static Agent agent(platform);
  static ServiceHost host(agent);
  return host.Main();
}
