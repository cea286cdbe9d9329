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
                        lumisto::platform::Registry& registry) {
  std::string value;
  if (std::getenv("LUMISTO_TEST_FAULT") == nullptr &&
      !lumisto::ReadRegistryText(registry, "TestFault", &value))
    return;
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
  // The network backend the registry chooses.
  static std::unique_ptr<platform::NetApi> net = netapi::MakeNetApi(
      ReadNetworkSettings(*system->registry),
      {*system->files, events, system->threads.get(), system->launcher.get(), system->names.get()});
  static Platform platform{*system->serviceControl,
                           *system->registry,
                           *system->clock,
                           *system->threads,
                           events,
                           *system->files,
                           system->startNetworkSystem,
                           *net,
                           system->names.get(),
                           system->sockets.get()};
  static Agent agent(platform);
  static ServiceHost host(
      agent,
      [] {
        crash::InstallMyExceptionHandler(events, {system->memory.get(), system->SymbolLibraries()});
#ifdef LUMISTO_TEST_FAULT_INJECTION
        StartInjectedFault(*system->threads, *system->clock, *system->registry);
#endif
      },
      &crash::PublishInstallDir);
  int status = host.Main();
  // The agent's threads are never joined: they end with the process, as they
  // are, while still using the process-wide objects above. Ending here without
  // the objects' destructors keeps a thread that wakes during the exit from
  // touching one already destroyed.
  std::fflush(nullptr);
  std::_Exit(status);
}
