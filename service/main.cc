// The agent's process entry. The process-wide objects are built here and
// nowhere else; every component is handed what it uses.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "crash/my_exception_handler.h"
#include "netapi/select_backend.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/name_service.h"
#include "platform/network.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/socket.h"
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

#ifdef LUMISTO_TEST_FAULT_INJECTION
// Test builds only: with LUMISTO_TEST_FAULT set, a worker thread of the agent
// dereferences a null pointer once start-up has read the installation
// directory, to show that a crash leaves its report there.
__attribute__((noinline, no_sanitize("address", "undefined"))) void InjectedFault() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

void StartInjectedFault(lumisto::platform::ThreadStarter& threads,
                        lumisto::platform::Clock& clock) {
  if (std::getenv("LUMISTO_TEST_FAULT") == nullptr) return;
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
  static platform::PosixEventLog eventLog(EnvOr("LUMISTO_EVENTLOG", ""), /*useSyslog=*/true);
  static EventLogReporter events(eventLog);
  static platform::FileRegistry registry(EnvOr("LUMISTO_REGISTRY", "/etc/korvane/lumisto.reg"),
                                         kAgentRegistryKey);
  static platform::PosixClock clock;
  // Every thread the agent starts is first prepared for crash reports.
  static platform::PosixThreadStarter threads(&crash::PrepareThreadForCrashReports);
  static platform::PosixServiceControl serviceControl;
  // The network the registry names: real controllers through the network
  // bridge, or the simulated network.
  static platform::PosixProcessLauncher launcher;
  static std::unique_ptr<platform::NetApi> net =
      netapi::SelectNetworkBackend(registry, events, launcher, threads);
  static platform::PosixFileSystem files;
  static Platform platform{
      serviceControl, registry, clock, threads, events, files, &platform::StartNetworkSystem,
      net.get()};
  static platform::PosixNameService names;
  platform.names = &names;
  static platform::PosixSockets sockets;
  platform.sockets = &sockets;
  static Agent agent(platform);
  static ServiceHost host(
      agent,
      [] {
        crash::InstallMyExceptionHandler(events);
#ifdef LUMISTO_TEST_FAULT_INJECTION
        StartInjectedFault(threads, clock);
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
