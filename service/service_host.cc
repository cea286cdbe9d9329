#include "service/service_host.h"

#include "base/format.h"
#include "cache/cache_computer_ip.h"
#include "cache/cache_logon_saver.h"
#include "cache/resolver_queue.h"
#include "cache/unmapped_sessions.h"
#include "platform/path.h"
#include "server/allowed_servers.h"
#include "server/listener.h"
#include "server/scrambler.h"
#include "service/discovery_directory.h"
#include "service/registry_settings.h"

namespace lumisto {

namespace {
// Paths of the agent's files fit a 256-byte buffer with its terminator.
constexpr size_t kMaxPathLength = 255;
}  // namespace

ServiceHost::ServiceHost(Agent& agent, std::function<void()> installCrashHandler,
                         std::function<void(const std::string&)> installDirRead)
    : agent_(agent),
      platform_(agent.platform),
      installCrashHandler_(std::move(installCrashHandler)),
      installDirRead_(std::move(installDirRead)) {}

int ServiceHost::Main() {
  bool dispatched = platform_.serviceControl.StartServiceCtrlDispatcher(
      kServiceName, [this](int argc, char** argv) { ServiceMain(argc, argv); });
  if (!dispatched) platform_.events.LogEvent(kEventError, "StartServiceCtrlDispatcher failed.");
  return 0;
}

void ServiceHost::ServiceMain(int argc, char** argv) {
  if (installCrashHandler_) installCrashHandler_();
  {
    // A control may arrive as soon as the handler is registered; it waits
    // here until the handle it reports with is in place.
    MutexLock lock(&statusMu_);
    statusHandle_ = platform_.serviceControl.RegisterServiceCtrlHandler(
        kServiceName, [this](uint32_t control) { ServiceCtrlHandler(control); });
    if (statusHandle_ == 0) return;
    status_.serviceType = platform::kServiceWin32OwnProcess;
    status_.serviceSpecificExitCode = 0;
  }
  switch (ReportPending(3000)) {
    case Step::kGoOn:
      ServiceStart(argc, argv);
      break;
    case Step::kStopRequested:
      EndStopped();
      break;
    case Step::kReportFailed:
      break;
  }
  ReportServiceStatus(platform::kServiceStopped, exitCode_, 0);
}

bool ServiceHost::ReportLocked(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
  status_.controlsAccepted =
      (state == platform::kServiceStartPending) ? 0 : platform::kServiceAcceptStop;
  status_.currentState = state;
  status_.win32ExitCode = exitCode;
  status_.waitHint = waitHint;
  if (state == platform::kServiceRunning || state == platform::kServiceStopped) {
    status_.checkPoint = 0;
  } else {
    status_.checkPoint = static_cast<uint32_t>(checkPointCounter_++);
  }
  return platform_.serviceControl.SetServiceStatus(statusHandle_, status_);
}

bool ServiceHost::ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
  bool reported;
  {
    MutexLock lock(&statusMu_);
    reported = ReportLocked(state, exitCode, waitHint);
  }
  if (!reported) platform_.events.LogEvent(kEventInformation, "SetServiceStatus failed.");
  return reported;
}

ServiceHost::Step ServiceHost::ReportStartUp(uint32_t state, uint32_t waitHint) {
  bool reported;
  {
    MutexLock lock(&statusMu_);
    // Checked under the lock the handler sets it under: once the handler
    // has reported stop-pending, start-up reports nothing more.
    if (stopRequested_) return Step::kStopRequested;
    reported = ReportLocked(state, 0, waitHint);
  }
  if (reported) return Step::kGoOn;
  platform_.events.LogEvent(kEventInformation, "SetServiceStatus failed.");
  return Step::kReportFailed;
}

bool ServiceHost::StopRequested() {
  MutexLock lock(&statusMu_);
  return stopRequested_;
}

void ServiceHost::ServiceCtrlHandler(uint32_t control) {
  bool reported;
  {
    MutexLock lock(&statusMu_);
    if (control == platform::kServiceControlStop) {
      // A stop that arrives before start-up has made the event is kept;
      // start-up ends at its next step.
      stopRequested_ = true;
      reported = ReportLocked(platform::kServiceStopPending, 0, 0);
      if (stopEvent_) stopEvent_->Set();
    } else {
      reported = ReportLocked(status_.currentState, 0, 0);
    }
  }
  if (!reported) platform_.events.LogEvent(kEventInformation, "SetServiceStatus failed.");
}

void ServiceHost::Fail(const char* message) { platform_.events.LogEvent(kEventError, message); }

void ServiceHost::EndStopped() {
  platform_.events.LogEvent(kEventInformation, "KORVANE Lumisto was stopped.");
}

void ServiceHost::SleepOnBoot(uint64_t ms) {
  // A second at a time: a stop asked for meanwhile ends the delay at the
  // next second instead of its end.
  constexpr uint64_t kPieceMs = 1000;
  do {
    const uint64_t piece = ms < kPieceMs ? ms : kPieceMs;
    platform_.clock.SleepMs(piece);
    ms -= piece;
  } while (ms > 0 && !StopRequested());
}

void ServiceHost::ServiceStart(int /*argc*/, char** /*argv*/) {
  EventSink& events = platform_.events;
  // Reports the next start-up step; false when start-up ends here: the
  // report failed (already reported), or a stop was asked for.
  auto next = [this](uint32_t waitHint) {
    switch (ReportPending(waitHint)) {
      case Step::kGoOn:
        return true;
      case Step::kStopRequested:
        EndStopped();
        return false;
      case Step::kReportFailed:
        return false;
    }
    return false;
  };
  // The steps between two reports look for a stop of their own.
  auto stopped = [this] {
    if (!StopRequested()) return false;
    EndStopped();
    return true;
  };

  if (!next(3000)) return;
  if (!platform_.startNetworkSystem || !platform_.startNetworkSystem()) {
    return Fail("Unable to start network system.");
  }
  if (!next(3000)) return;
  platform::ManualResetEvent* stopEvent;
  {
    MutexLock lock(&statusMu_);
    stopEvent_ = platform::CreateManualResetEvent();
    stopEvent = stopEvent_.get();
  }
  if (stopEvent == nullptr) return Fail("Unable to set KORVANE Lumisto controller.");
  if (!next(3000)) return;

  int32_t sleepOnBoot = 0;
  if (!ReadSleepOnBoot(platform_.registry, &sleepOnBoot)) {
    events.LogEvent(kEventError, "Unable to get sleep on boot value. Using default value 0");
    sleepOnBoot = 0;
  }
  // A negative delay means nothing sensible: it is taken as no delay.
  if (sleepOnBoot < 0) sleepOnBoot = 0;
  uint64_t hint = (static_cast<uint64_t>(sleepOnBoot) * 5 + 15) * 200;
  if (!next(hint > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(hint))) return;
  SleepOnBoot(static_cast<uint64_t>(sleepOnBoot) * 1000);
  if (!next(3000)) return;

  std::string installDir;
  if (!ReadInstallDir(platform_.registry, &installDir)) {
    return Fail("Unable to get installation directory.");
  }
  {
    MutexLock lock(&settingsMu_);
    installDir_ = installDir;
  }
  if (installDirRead_) installDirRead_(installDir);
  if (!next(3000)) return;

  int32_t port = kDefaultAgentPort;
  if (!ReadAgentPort(platform_.registry, &port)) {
    events.LogEvent(kEventWarning, "Agent port not found. Using 10240.");
    port = kDefaultAgentPort;
  } else if (port < 1 || port > 65535) {
    // Port 0 would listen where the system chooses, and the requesting
    // server would not find the agent; a larger number is no port at all.
    events.LogEvent(kEventWarning,
                    FormatBounded(kMessageBufferSize,
                                  "Agent port %d is not a port number. Using 10240.", port));
    port = kDefaultAgentPort;
  }
  {
    MutexLock lock(&settingsMu_);
    agentPort_ = port;
  }
  if (!next(3000)) return;

  if (!InitAgent()) return;

  if (stopped()) return;
  if (!StartResolverPool(
          {agent_.resolverQueue, agent_.computerIp, agent_.cacheLogon, &agent_.unmappedSessions},
          platform_.threads, events)) {
    return Fail("Error creating resolver unqueuer thread");
  }
  // Sessions whose client has no IPv4 address are counted and reported once
  // an hour; without the thread they are only not reported.
  UnmappedSessionsReporter unmapped{agent_.unmappedSessions, platform_.clock, events};
  if (!platform_.threads.Start([unmapped] { ReportUnmappedSessionsThread(unmapped); })) {
    events.LogEvent(kEventError, "Unable to start ReportUnmappedSessionsThread.");
  }

  // The listener binds its port on its own thread: a busy port does not
  // hold up start-up.
  if (stopped()) return;
  if (!StartListener()) return Fail("Unable to start KORVANE Lumisto.");

  if (!next(6000)) return;

  CacheLogonSaver saver{agent_.cacheLogon, platform_.clock, events,
                        [&config = agent_.config] { return config.GetMAPInterval(); },
                        EtcPath("mapping.dat")};
  if (!platform_.threads.Start([saver] { ConsolidateCacheLogonThread(saver); })) {
    events.LogEvent(kEventError, "Unable to start ConsolidateCacheLogonThread.");
  }

  if (agent_.config.GetIPCLifetime() != 0) {
    ComputerIpPurger purger{agent_.computerIp, platform_.clock,
                            [&config = agent_.config] { return config.GetIPCLifetime(); }};
    if (!platform_.threads.Start([purger] { ClearOldEntriesCacheComputerIpThread(purger); })) {
      events.LogEvent(kEventError, "Unable to start ClearOldEntriesCacheComputerIpThread.");
    }
  }

  switch (ReportStartUp(platform::kServiceRunning, 0)) {
    case Step::kGoOn:
      break;
    case Step::kStopRequested:
      return EndStopped();
    case Step::kReportFailed:
      return;
  }
  events.LogEvent(kEventInformation, "KORVANE Lumisto started succesfully.");
  stopEvent->Wait();
  events.LogEvent(kEventInformation, "KORVANE Lumisto was stopped.");
}

bool ServiceHost::InitAgent() {
  EventSink& events = platform_.events;
  // A missing or broken file is reported and start-up goes on with the
  // values as they stand. An empty path (too long to name the file) is a
  // failed load.
  std::string configPath = EtcPath("config.conf");
  if (configPath.empty() || !agent_.config.Load(configPath)) {
    events.LogEvent(kEventError, "Error loading config.conf");
  }
  agent_.config.SetInstallDir(InstallDir());
  // The configuration bounds IPCLifetime to 0 or at least 3600.
  agent_.computerIp.SetLifetime(static_cast<uint32_t>(agent_.config.GetIPCLifetime()));
  // And MAPLifetime to 0 or at least 1800: logons older than that are no
  // longer served or saved.
  agent_.cacheLogon.SetLifetime(static_cast<uint32_t>(agent_.config.GetMAPLifetime()));
  // A missing file (first run) is reported the same way; the cache is then
  // empty and the saver writes the file one MAPInterval after start-up.
  if (!agent_.cacheLogon.Load(EtcPath("mapping.dat"))) {
    events.LogEvent(kEventError, "Unable to load cache logon (mapping.dat)");
  }
  std::string ignorePath = EtcPath("ignore.txt");
  if (ignorePath.empty() || !agent_.ignoreList.Load(ignorePath)) {
    events.LogEvent(kEventError, "Error loading ignore.txt");
  }
  // Domain discovery owns the domain list: it reads etc/dcenums.txt, or
  // discovers domains and writes it, on its own thread.
  agent_.discovery =
      std::make_unique<DomainDiscovery>(agent_.domainServices, EtcPath("dcenums.txt"));
  if (!agent_.discovery->Start(&agent_.config)) {
    events.LogEvent(kEventError, "Error starting domain discovery");
    return false;
  }
  return true;
}

bool ServiceHost::StartListener() {
  if (platform_.sockets == nullptr) return true;
  EventSink& events = platform_.events;
  ListenerSettings settings;
  settings.port = static_cast<uint16_t>(AgentPort() & 0xFFFF);

  // The key the requesting server scrambles its containers with. Empty is
  // taken as not set; a key is at most 127 characters.
  std::string key;
  if (ReadRegistryText(platform_.registry, "PayloadKey", &key) && !key.empty()) {
    settings.payloadKey = key.substr(0, kMaxPayloadKeyLength);
  }

  std::string allowed;
  bool haveAllowed = ReadRegistryText(platform_.registry, "AllowedServers", &allowed) &&
                     allowed.find_first_not_of(" \t\r\n,") != std::string::npos;
  if (haveAllowed) {
    settings.allowed = AllowedServers::Parse(allowed, events);
  } else {
    events.LogEvent(kEventWarning,
                    "AllowedServers not set: only local requesting servers are served.");
  }

  RequestHandlers handlers;
  if (agent_.discovery) {
    agent_.directory = std::make_unique<DiscoveryDirectory>(*agent_.discovery);
    handlers.directory = agent_.directory.get();
  }
  CCacheLogon& cache = agent_.cacheLogon;
  handlers.logonsSince = [&cache](uint32_t since, SharedBytes* reply) {
    return cache.LogonsSince(since, reply);
  };
  agent_.listener =
      std::make_unique<CListener>(*platform_.sockets, platform_.clock, platform_.threads, events,
                                  std::move(handlers), std::move(settings));
  CListener* listener = agent_.listener.get();
  return platform_.threads.Start([listener] { listener->ListenerThread(); });
}

std::string ServiceHost::InstallDir() const {
  MutexLock lock(&settingsMu_);
  return installDir_;
}

int32_t ServiceHost::AgentPort() const {
  MutexLock lock(&settingsMu_);
  return agentPort_;
}

std::string ServiceHost::EtcPath(const char* fileName) const {
  const char separator = platform::kPathSeparator;
  std::string path = InstallDir() + separator + "etc" + separator + fileName;
  if (path.size() > kMaxPathLength) return std::string();
  return path;
}

}  // namespace lumisto
