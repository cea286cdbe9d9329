#include "service/service_host.h"

#include <utility>

namespace lumisto {

ServiceHost::ServiceHost(Agent& agent, const AgentSettings& settings,
                         std::function<void()> installCrashHandler, StartupOptions options)
    : agent_(agent),
      installCrashHandler_(std::move(installCrashHandler)),
      reporter_(agent.services.serviceControl, agent.services.events),
      startup_(agent, settings, reporter_, std::move(options)) {}

const char kConsoleStartHelp[] =
    "Lumisto.exe is the Windows service \"KORVANE Lumisto\": the service control manager\n"
    "starts it. Started from a console, it does nothing.\n"
    "\n"
    "Install it, as an administrator, with its installer:\n"
    "    msiexec /i lumisto-VERSION-x64.msi SERVICEACCOUNT=DOMAIN\\account "
    "SERVICEPASSWORD=...\n"
    "or register it by hand:\n"
    "    sc create \"KORVANE Lumisto\" binpath= "
    "\"C:\\Program Files\\KORVANE\\Lumisto\\Lumisto.exe\" "
    "start= auto obj= DOMAIN\\account password= ...\n"
    "then start it:\n"
    "    sc start \"KORVANE Lumisto\"\n"
    "The Windows guide (windows.md) says which account it needs and its rights.\n";

int ServiceHost::Main(std::ostream& console) {
  AgentServices& services = agent_.services;
  bool dispatched = services.serviceControl.StartServiceCtrlDispatcher(
      kServiceName, [this](int argc, char** argv) { ServiceMain(argc, argv); });
  if (!dispatched) {
    services.events.LogEvent(kEventError, "StartServiceCtrlDispatcher failed.");
    if (services.serviceControl.NotStartedByServiceManager()) {
      console << kConsoleStartHelp << std::flush;
      return static_cast<int>(ExitCode::kNotAService);
    }
    return static_cast<int>(ExitCode::kServiceManager);
  }
  return static_cast<int>(exitCode_.load());
}

void ServiceHost::ServiceMain(int /*argc*/, char** /*argv*/) {
  if (installCrashHandler_) installCrashHandler_();
  // Without a handler nothing can be reported: the service main just ends.
  if (!reporter_.Register(kServiceName)) {
    exitCode_ = static_cast<uint32_t>(ExitCode::kServiceManager);
    return;
  }
  Startup::Result started = startup_.Run();
  ExitCode code = started.code;
  if (started.end == Startup::End::kRunning) {
    startup_.StopEvent()->Wait();
    code = reporter_.StopCode();
  } else if (started.end == Startup::End::kStopped) {
    code = reporter_.StopCode();
  }
  // What was recorded since the last save is kept, however the service ends.
  startup_.SaveAtStop();
  if (code == ExitCode::kSuccess) {
    agent_.services.events.LogEvent(kEventInformation, "KORVANE Lumisto was stopped.");
  }
  reporter_.ReportStopped(code);
  exitCode_ = static_cast<uint32_t>(code);
}

}  // namespace lumisto
