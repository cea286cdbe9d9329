#include "service/service_host.h"

#include <utility>

namespace lumisto {

ServiceHost::ServiceHost(Agent& agent, const AgentSettings& settings,
                         std::function<void()> installCrashHandler, StartupOptions options)
    : agent_(agent),
      installCrashHandler_(std::move(installCrashHandler)),
      reporter_(agent.services.serviceControl, agent.services.events),
      startup_(agent, settings, reporter_, std::move(options)) {}

int ServiceHost::Main() {
  AgentServices& services = agent_.services;
  bool dispatched = services.serviceControl.StartServiceCtrlDispatcher(
      kServiceName, [this](int argc, char** argv) { ServiceMain(argc, argv); });
  if (!dispatched) {
    services.events.LogEvent(kEventError, "StartServiceCtrlDispatcher failed.");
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
