#include "service/service_host.h"

#include "cache/cache_computer_ip.h"
#include "cache/cache_logon_saver.h"
#include "cache/resolver_queue.h"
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
  statusHandle_ = platform_.serviceControl.RegisterServiceCtrlHandler(
      kServiceName, [this](uint32_t control) { ServiceCtrlHandler(control); });
  if (statusHandle_ == 0) return;
  {
    MutexLock lock(&statusMu_);
    status_.serviceType = platform::kServiceWin32OwnProcess;
    status_.serviceSpecificExitCode = 0;
  }
  if (ReportServiceStatus(platform::kServiceStartPending, 0, 3000)) ServiceStart(argc, argv);
  ReportServiceStatus(platform::kServiceStopped, exitCode_, 0);
}

bool ServiceHost::ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
  platform::ServiceStatus report;
  {
    MutexLock lock(&statusMu_);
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
    report = status_;
  }
  if (!platform_.serviceControl.SetServiceStatus(statusHandle_, report)) {
    platform_.events.LogEvent(kEventInformation, "SetServiceStatus failed.");
    return false;
  }
  return true;
}

void ServiceHost::ServiceCtrlHandler(uint32_t control) {
  if (control == platform::kServiceControlStop) {
    ReportServiceStatus(platform::kServiceStopPending, 0, 0);
    // A stop that arrives before start-up has made the event is kept and
    // honoured as soon as the event exists.
    MutexLock lock(&statusMu_);
    stopRequested_ = true;
    if (stopEvent_) stopEvent_->Set();
    return;
  }
  uint32_t current;
  {
    MutexLock lock(&statusMu_);
    current = status_.currentState;
  }
  ReportServiceStatus(current, 0, 0);
}

void ServiceHost::Fail(const char* message) { platform_.events.LogEvent(kEventError, message); }

void ServiceHost::ServiceStart(int /*argc*/, char** /*argv*/) {
  EventSink& events = platform_.events;

  if (!ReportPending(3000)) return;
  if (!platform_.startNetworkSystem || !platform_.startNetworkSystem()) {
    return Fail("Unable to start network system.");
  }
  if (!ReportPending(3000)) return;
  platform::ManualResetEvent* stopEvent;
  {
    MutexLock lock(&statusMu_);
    stopEvent_ = platform::CreateManualResetEvent();
    if (stopEvent_ && stopRequested_) stopEvent_->Set();
    stopEvent = stopEvent_.get();
  }
  if (stopEvent == nullptr) return Fail("Unable to set KORVANE Lumisto controller.");
  if (!ReportPending(3000)) return;

  int32_t sleepOnBoot = 0;
  if (!ReadSleepOnBoot(platform_.registry, &sleepOnBoot)) {
    events.LogEvent(kEventError, "Unable to get sleep on boot value. Using default value 0");
    sleepOnBoot = 0;
  }
  // A negative delay means nothing sensible: it is taken as no delay.
  if (sleepOnBoot < 0) sleepOnBoot = 0;
  uint64_t hint = (static_cast<uint64_t>(sleepOnBoot) * 5 + 15) * 200;
  if (!ReportPending(hint > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(hint))) return;
  platform_.clock.SleepMs(static_cast<uint64_t>(sleepOnBoot) * 1000);
  if (!ReportPending(3000)) return;

  std::string installDir;
  if (!ReadInstallDir(platform_.registry, &installDir)) {
    return Fail("Unable to get installation directory.");
  }
  {
    MutexLock lock(&settingsMu_);
    installDir_ = installDir;
  }
  if (installDirRead_) installDirRead_(installDir);
  if (!ReportPending(3000)) return;

  int32_t port = kDefaultAgentPort;
  if (!ReadAgentPort(platform_.registry, &port)) {
    events.LogEvent(kEventWarning, "Agent port not found. Using 10240.");
    port = kDefaultAgentPort;
  }
  {
    MutexLock lock(&settingsMu_);
    agentPort_ = port;
  }
  if (!ReportPending(3000)) return;

  if (!InitAgent()) return;

  if (!StartResolverPool({agent_.resolverQueue, agent_.computerIp, agent_.cacheLogon},
                         platform_.threads, events)) {
    return Fail("Error creating resolver unqueuer thread");
  }

  // The listener binds its port on its own thread: a busy port does not
  // hold up start-up.
  if (!StartListener()) return Fail("Unable to start KORVANE Lumisto.");

  if (!ReportPending(6000)) return;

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

  if (!ReportServiceStatus(platform::kServiceRunning, 0, 0)) return;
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
  handlers.logonsSince = [&cache](uint32_t since, OwnedBytes* block, size_t* length) {
    return cache.Serialize(since, /*withTimes=*/false, block, length);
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
