#include "service/startup.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/format.h"
#include "cache/cache_computer_ip.h"
#include "cache/cache_logon_saver.h"
#include "cache/resolver_queue.h"
#include "cache/unmapped_sessions.h"
#include "platform/path.h"
#include "server/allowed_servers.h"
#include "server/code_page_replies.h"
#include "server/listener.h"
#include "server/scrambler.h"
#include "service/data_folder.h"
#include "service/discovery_directory.h"
#include "service/start_message.h"

namespace lumisto {

namespace {
// Paths of the agent's files fit a 256-byte buffer with its terminator.
constexpr size_t kMaxPathLength = 255;
constexpr uint32_t kStepWaitHintMs = 3000;
}  // namespace

Startup::Startup(Agent& agent, const AgentSettings& settings, StatusReporter& reporter,
                 StartupOptions options)
    : agent_(agent),
      services_(agent.services),
      settings_(settings),
      reporter_(reporter),
      options_(std::move(options)) {}

Startup::Result Startup::Run() {
  // A negative delay means nothing sensible: it is taken as no delay.
  sleepOnBoot_ = settings_.sleepOnBoot.value_or(0);
  if (sleepOnBoot_ < 0) sleepOnBoot_ = 0;
  // 1000 ms per second of delay and 3000 ms more.
  const uint64_t delayHint = (static_cast<uint64_t>(sleepOnBoot_) * 5 + 15) * 200;

  const std::vector<Step> steps = {
      {"starting the network system", kStepWaitHintMs, false, &Startup::StartNetworkSystem},
      {"creating the stop event", kStepWaitHintMs, false, &Startup::CreateStopEvent},
      {"boot delay", delayHint > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(delayHint),
       sleepOnBoot_ > 0, &Startup::SleepOnBoot},
      {"reading the registry", kStepWaitHintMs, false, &Startup::ReadRegistry},
      {"preparing the data folder", kStepWaitHintMs, false, &Startup::PrepareInstallDir},
      {"loading config.conf", kStepWaitHintMs, false, &Startup::LoadConfig},
      {"loading mapping.dat", kStepWaitHintMs, false, &Startup::LoadLogonCache},
      {"loading ignore.txt", kStepWaitHintMs, false, &Startup::LoadIgnoreList},
      {"starting domain discovery", kStepWaitHintMs, false, &Startup::StartDiscovery},
      {"starting the resolvers", kStepWaitHintMs, false, &Startup::StartResolvers},
      {"starting the listener", kStepWaitHintMs, false, &Startup::StartListener},
      {"starting the cache threads", 2 * kStepWaitHintMs, false, &Startup::StartCacheThreads},
  };
  for (const Step& step : steps) {
    std::string words = step.name;
    if (step.waiting) words += " of " + std::to_string(sleepOnBoot_) + " s (SleepOnBoot)";
    StatusReporter::Outcome reported = step.waiting
                                           ? reporter_.ReportWaitingToStart(words, step.waitHint)
                                           : reporter_.ReportStarting(words, step.waitHint);
    if (reported == StatusReporter::Outcome::kStopRequested) return {End::kStopped, {}, step.name};
    if (reported == StatusReporter::Outcome::kReportFailed)
      return {End::kFailed, ExitCode::kServiceManager, step.name};
    if (options_.beforeStep) options_.beforeStep(step.name);
    ExitCode code = (this->*step.run)();
    if (code != ExitCode::kSuccess) return {End::kFailed, code, step.name};
  }
  switch (reporter_.ReportRunning()) {
    case StatusReporter::Outcome::kGoOn:
      break;
    case StatusReporter::Outcome::kStopRequested:
      return {End::kStopped, {}, "running"};
    case StatusReporter::Outcome::kReportFailed:
      return {End::kFailed, ExitCode::kServiceManager, "running"};
  }
  services_.events.LogEvent(kEventInformation, kStartedMessage);
  return {End::kRunning, {}, {}};
}

ExitCode Startup::Fail(const char* message, ExitCode code) {
  services_.events.LogEvent(kEventError, message);
  return code;
}

ExitCode Startup::StartNetworkSystem() {
  if (!services_.startNetworkSystem || !services_.startNetworkSystem()) {
    return Fail("Unable to start network system.", ExitCode::kNetworkSystem);
  }
  return ExitCode::kSuccess;
}

ExitCode Startup::CreateStopEvent() {
  stopEvent_ = platform::CreateManualResetEvent();
  if (!stopEvent_) return Fail("Unable to set KORVANE Lumisto controller.", ExitCode::kResources);
  reporter_.SetStopEvent(stopEvent_.get());
  return ExitCode::kSuccess;
}

void Startup::ReportSleepOnBoot() {
  if (!settings_.sleepOnBoot) {
    services_.events.LogEvent(kEventError,
                              "Unable to get sleep on boot value. Using default value 0");
  }
}

ExitCode Startup::SleepOnBoot() {
  ReportSleepOnBoot();
  // A second at a time: a stop asked for meanwhile ends the delay at the
  // next second instead of its end; the next step's report then ends
  // start-up.
  constexpr uint64_t kPieceMs = 1000;
  uint64_t ms = static_cast<uint64_t>(sleepOnBoot_) * 1000;
  while (ms > 0 && !reporter_.StopRequested()) {
    const uint64_t piece = ms < kPieceMs ? ms : kPieceMs;
    services_.clock.SleepMs(piece);
    ms -= piece;
  }
  return ExitCode::kSuccess;
}

ExitCode Startup::ReadRegistry() {
  if (!settings_.installDir) {
    return Fail("Unable to get installation directory.", ExitCode::kRegistry);
  }
  {
    MutexLock lock(&settingsMu_);
    installDir_ = *settings_.installDir;
  }
  if (options_.installDirRead) options_.installDirRead(*settings_.installDir);

  int32_t port = kDefaultAgentPort;
  if (!settings_.agentPort) {
    services_.events.LogEvent(kEventWarning, "Agent port not found. Using 10240.");
  } else if (*settings_.agentPort < 1 || *settings_.agentPort > 65535) {
    // Port 0 would listen where the system chooses, and the requesting
    // server would not find the agent; a larger number is no port at all.
    services_.events.LogEvent(
        kEventWarning,
        FormatBounded(kMessageBufferSize, "Agent port %d is not a port number. Using 10240.",
                      *settings_.agentPort));
  } else {
    port = *settings_.agentPort;
  }
  MutexLock lock(&settingsMu_);
  agentPort_ = port;
  return ExitCode::kSuccess;
}

ExitCode Startup::PrepareInstallDir() {
  // Its own event names the folder and why.
  if (!PrepareDataFolder(services_.files, services_.events, InstallDir(), settings_.templateDir))
    return ExitCode::kDataFolder;
  return ExitCode::kSuccess;
}

ExitCode Startup::LoadConfig() {
  // A missing or broken file is reported, line by line, and start-up goes on
  // with the values as they stand. An empty path (too long to name the
  // file) is a failed load.
  EventSink& events = services_.events;
  std::string path = EtcPath("config.conf");
  LoadReport report;
  if (path.empty()) {
    report.Error(0, "the path is longer than 255 characters");
  } else {
    agent_.config.Load(path, &report);
  }
  LogLoadReport(events, kConfigMessages, path.empty() ? InstallDir() : path, report,
                loadEventLimit_);
  // A file that does not say DOMInterval (missing, unreadable, the keyword
  // misspelt) must not switch an installation with a domain list of its own
  // to discovery, whose first pass would replace that list: the list is
  // read as it stands, as DOMInterval 0 reads it.
  if (!agent_.config.DOMIntervalFromFile() && agent_.config.GetDOMInterval() != 0) {
    std::string list = EtcPath("dcenums.txt");
    if (!list.empty() && services_.files.Stamp(list).exists) {
      agent_.config.KeepStaticList();
      events.LogEvent(kEventWarning,
                      FormatBounded(kMessageBufferSize,
                                    "DOMInterval not read from %s: the domain list %s is read as "
                                    "it stands (DOMInterval 0), not replaced by discovery",
                                    path.c_str(), list.c_str()));
    }
  }
  agent_.config.SetInstallDir(InstallDir());
  // The configuration bounds IPCLifetime to 0 or at least 3600.
  agent_.computerIp.SetLifetime(static_cast<uint32_t>(agent_.config.GetIPCLifetime()));
  // And MAPLifetime to 0 or at least 1800: logons older than that are no
  // longer served or saved.
  agent_.cacheLogon.SetLifetime(static_cast<uint32_t>(agent_.config.GetMAPLifetime()));
  return ExitCode::kSuccess;
}

ExitCode Startup::LoadLogonCache() {
  // A missing file (first run) is reported the same way; the cache is then
  // empty and the saver writes the file one MAPInterval after start-up.
  if (!agent_.cacheLogon.Load(EtcPath("mapping.dat"))) {
    services_.events.LogEvent(kEventError, "Unable to load cache logon (mapping.dat)");
  }
  return ExitCode::kSuccess;
}

ExitCode Startup::LoadIgnoreList() {
  std::string path = EtcPath("ignore.txt");
  LoadReport report;
  if (path.empty()) {
    report.Error(0, "the path is longer than 255 characters");
  } else {
    agent_.ignoreList.Load(path, &report);
  }
  LogLoadReport(services_.events, kIgnoreListMessages, path.empty() ? InstallDir() : path, report,
                loadEventLimit_);
  return ExitCode::kSuccess;
}

ExitCode Startup::StartDiscovery() {
  // Domain discovery owns the domain list: it reads etc/dcenums.txt, or
  // discovers domains and writes it, on its own thread.
  agent_.discovery =
      std::make_unique<DomainDiscovery>(agent_.domainServices, EtcPath("dcenums.txt"));
  if (!agent_.discovery->Start(&agent_.config)) {
    return Fail("Error starting domain discovery", ExitCode::kResources);
  }
  return ExitCode::kSuccess;
}

ExitCode Startup::StartResolvers() {
  EventSink& events = services_.events;
  // From here on the logon cache can change: a stop saves it.
  resolversStarted_ = true;
  if (!StartResolverPool(
          {agent_.resolverQueue, agent_.computerIp, agent_.cacheLogon, &agent_.unmappedSessions},
          services_.threads, events)) {
    return Fail("Error creating resolver unqueuer thread", ExitCode::kResources);
  }
  // Sessions whose client has no IPv4 address are counted and reported once
  // an hour; without the thread they are only not reported.
  UnmappedSessionsReporter unmapped{agent_.unmappedSessions, services_.clock, events};
  if (!services_.threads.Start([unmapped] { ReportUnmappedSessionsThread(unmapped); })) {
    events.LogEvent(kEventError, "Unable to start ReportUnmappedSessionsThread.");
  }
  return ExitCode::kSuccess;
}

ListenerSettings Startup::MakeListenerSettings() {
  EventSink& events = services_.events;
  ListenerSettings settings;
  settings.port = static_cast<uint16_t>(AgentPort() & 0xFFFF);
  // The key the requesting server scrambles its containers with. Empty is
  // taken as not set; a key is at most 127 characters.
  if (!settings_.payloadKey.empty()) {
    settings.payloadKey = settings_.payloadKey.substr(0, kMaxPayloadKeyLength);
  }
  const std::optional<std::string>& allowed = settings_.allowedServers;
  if (allowed && allowed->find_first_not_of(" \t\r\n,") != std::string::npos) {
    settings.allowed = AllowedServers::Parse(*allowed, events);
  } else {
    events.LogEvent(kEventWarning,
                    "AllowedServers not set: only local requesting servers are served.");
  }
  return settings;
}

ExitCode Startup::StartListener() {
  // The listener binds its port on its own thread: a busy port does not
  // hold up start-up.
  if (services_.sockets == nullptr) return ExitCode::kSuccess;
  EventSink& events = services_.events;
  ListenerSettings settings = MakeListenerSettings();

  RequestHandlers handlers;
  // Texts go out in UTF-8 unless a requesting server needs the code page.
  if (const std::optional<std::string>& encoding = settings_.wireEncoding) {
    bool codePage = false;
    if (!ParseWireEncoding(*encoding, &codePage)) {
      events.LogEvent(
          kEventWarning,
          FormatBounded(kMessageBufferSize, "WireEncoding %s unknown: replies go out in UTF-8",
                        encoding->c_str()));
    } else if (codePage) {
      handlers.codePage = std::make_shared<CodePageReplies>(events, services_.clock);
    }
  }
  if (agent_.discovery) {
    agent_.directory = std::make_unique<DiscoveryDirectory>(*agent_.discovery);
    handlers.directory = agent_.directory.get();
  }
  CCacheLogon& cache = agent_.cacheLogon;
  handlers.logonsSince = [&cache](uint32_t since, SharedBytes* reply) {
    return cache.LogonsSince(since, reply);
  };
  agent_.listener =
      std::make_unique<CListener>(*services_.sockets, services_.clock, services_.threads, events,
                                  std::move(handlers), std::move(settings));
  CListener* listener = agent_.listener.get();
  StatusReporter* reporter = &reporter_;
  bool started = services_.threads.Start([listener, reporter, &events] {
    if (listener->ListenerThread()) return;
    // The port could not be bound in the listener's time: an agent that
    // serves nothing is stopped as a failure, so that the service manager
    // starts it again.
    events.LogEvent(kEventError, "KORVANE Lumisto stops: the agent port could not be bound.");
    reporter->StopOnFailure(ExitCode::kPort);
  });
  if (!started) return Fail("Unable to start KORVANE Lumisto.", ExitCode::kResources);
  return ExitCode::kSuccess;
}

ExitCode Startup::StartCacheThreads() {
  EventSink& events = services_.events;
  CacheLogonSaver saver{agent_.cacheLogon, services_.clock, events,
                        [&config = agent_.config] { return config.GetMAPInterval(); },
                        EtcPath("mapping.dat")};
  if (!services_.threads.Start([saver] { ConsolidateCacheLogonThread(saver); })) {
    events.LogEvent(kEventError, "Unable to start ConsolidateCacheLogonThread.");
  }
  if (agent_.config.GetIPCLifetime() != 0) {
    ComputerIpPurger purger{agent_.computerIp, services_.clock,
                            [&config = agent_.config] { return config.GetIPCLifetime(); }};
    if (!services_.threads.Start([purger] { ClearOldEntriesCacheComputerIpThread(purger); })) {
      events.LogEvent(kEventError, "Unable to start ClearOldEntriesCacheComputerIpThread.");
    }
  }
  return ExitCode::kSuccess;
}

bool Startup::ReadForCheck() {
  loadEventLimit_ = SIZE_MAX;
  if (ReadRegistry() != ExitCode::kSuccess) return false;
  ReportSleepOnBoot();
  LoadConfig();
  LoadIgnoreList();
  MakeListenerSettings();
  return true;
}

void Startup::SaveAtStop() {
  if (!resolversStarted_) return;
  reporter_.ReportStopping("saving mapping.dat", kStopWaitHintMs);
  if (!agent_.cacheLogon.Save(EtcPath("mapping.dat"))) {
    services_.events.LogEvent(kEventError, kCacheLogonSaveFailed);
  }
}

std::string Startup::InstallDir() const {
  MutexLock lock(&settingsMu_);
  return installDir_;
}

int32_t Startup::AgentPort() const {
  MutexLock lock(&settingsMu_);
  return agentPort_;
}

std::string Startup::EtcPath(const char* fileName) const {
  const char separator = platform::kPathSeparator;
  std::string path = InstallDir() + separator + "etc" + separator + fileName;
  if (path.size() > kMaxPathLength) return std::string();
  return path;
}

}  // namespace lumisto
