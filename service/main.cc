// The agent's process entry. The process-wide objects are built here and
// nowhere else; every component is handed what it uses.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "crash/my_exception_handler.h"
#include "netapi/backend.h"
#include "platform/event_log_reporter.h"
#include "platform/platform.h"
#include "service/agent.h"
#include "service/registry_settings.h"
#include "service/service_host.h"

namespace {

#ifdef LUMISTO_TEST_FAULT_INJECTION
// Test builds only: with the environment variable LUMISTO_TEST_FAULT set, or
// the registry value TestFault present (a service's environment is the one
// the service control manager gives it), a worker thread of the agent
// dereferences a null pointer once start-up has read the installation
// directory, to show that a crash leaves its report there.
__attribute__((noinline, no_sanitize("address", "undefined"))) void InjectedFault() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

void StartInjectedFault(lumisto::platform::ThreadStarter& threads, lumisto::platform::Clock& clock,
                        const lumisto::AgentSettings& settings) {
  if (std::getenv("LUMISTO_TEST_FAULT") == nullptr && !settings.testFault) return;
  threads.Start([&clock] {
    while (!lumisto::crash::InstallDirPublished()) clock.SleepMs(10);
    InjectedFault();
  });
}
#endif

}  // namespace

int main(int /*argc*/, char** /*argv*/) {
  using namespace lumisto;
  // The agent has no command line: its arguments are ignored.
  // Every thread the agent starts is first prepared for crash reports.
  static std::unique_ptr<platform::System> system =
      platform::MakePlatform({kAgentRegistryKey, &crash::PrepareThreadForCrashReports});
  static platform::EventLogReporter events(*system->eventLog);
  // The registry is read here, once: start-up reports what is missing at the
  // step that needs it.
  static const AgentSettings settings = ReadAgentSettings(*system->registry);
  // The network backend the registry chooses.
  static std::unique_ptr<platform::NetApi> net = netapi::MakeNetApi(
      settings.network,
      {*system->files, events, system->threads.get(), system->launcher.get(), system->names.get()});
  static AgentServices services = AgentServices::Of(*system, events, *net);
  static Agent agent(services);
  static ServiceHost host(
      agent, settings,
      [] {
        crash::InstallMyExceptionHandler(events, {system->memory.get(), system->SymbolLibraries()});
#ifdef LUMISTO_TEST_FAULT_INJECTION
        StartInjectedFault(*system->threads, *system->clock, settings);
#endif
      },
      {&crash::PublishInstallDir, nullptr});
  int status = host.Main();
  // The agent's threads are never joined: they end with the process, as they
  // are, while still using the process-wide objects above. Ending here without
  // the objects' destructors keeps a thread that wakes during the exit from
  // touching one already destroyed.
  std::fflush(nullptr);
  std::_Exit(status);
}
