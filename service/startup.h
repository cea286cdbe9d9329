// The agent's start-up: a list of named steps walked in order. Each step is
// reported to the service manager (StatusReporter::ReportStarting, "starting:
// loading config.conf") before it runs; a stop asked for meanwhile ends
// start-up before the next step. Once every step has run, running is
// reported and "KORVANE Lumisto started succesfully." written.
//
// The steps, by name:
//   starting the network system   "Unable to start network system."
//   creating the stop event       "Unable to set KORVANE Lumisto controller."
//   boot delay                    SleepOnBoot seconds, a second at a time
//   reading the registry          InstallDir (required), AgentPort
//   loading config.conf           and the caches' lifetimes from it
//   loading mapping.dat           the logon cache
//   loading ignore.txt
//   starting domain discovery     its thread reads or discovers the domains
//   starting the resolvers        and the hourly report of unmapped sessions
//   starting the listener         on its own thread; a port it cannot bind
//                                 stops the service (ExitCode::kPort)
//   starting the cache threads    the saver of mapping.dat, the purger
// A step that fails writes its error event and ends start-up with its exit
// code; the files and the optional values are reported and passed over.
//
// Where the service manager sends no stop to a starting service, the boot
// delay is reported as running (StatusReporter::ReportWaitingToStart), so
// that the service can be stopped during it; the port is served only after
// it, as always.
//
// Threads: Run and SaveAtStop run on the service thread, one after the
// other. The installation directory and the port are also read by tests
// and the crash reporter (settingsMu_).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "platform/sync.h"
#include "service/agent.h"
#include "service/registry_settings.h"
#include "service/status_reporter.h"

namespace lumisto {

inline constexpr int32_t kDefaultAgentPort = 10240;

struct StartupOptions {
  // Receives the installation directory as soon as start-up has read it
  // (the crash reporter keeps a copy it can read without a lock).
  std::function<void(const std::string&)> installDirRead;
  // Tests: called with a step's name after its report, just before it runs.
  std::function<void(const std::string& step)> beforeStep;
};

class Startup {
 public:
  enum class End {
    kRunning,  // every step ran and running was reported
    kStopped,  // a stop was asked for before a step
    kFailed,   // a step failed, or a status report did
  };
  struct Result {
    End end = End::kFailed;
    ExitCode code = ExitCode::kSuccess;  // of a failure
    std::string step;                    // the step that failed
  };

  // Everything outlives the start-up.
  Startup(Agent& agent, const AgentSettings& settings, StatusReporter& reporter,
          StartupOptions options = {});

  Result Run();
  // The event a stop sets; null before its step has made it.
  platform::ManualResetEvent* StopEvent() { return stopEvent_.get(); }
  // Saves the logon cache before the process ends (stop-pending with the
  // time it may take), when start-up has got as far as the resolvers, which
  // are what changes it; nothing before that.
  void SaveAtStop();

  // Set during start-up; read by tests and by the crash reporter.
  std::string InstallDir() const EXCLUDES(settingsMu_);
  int32_t AgentPort() const EXCLUDES(settingsMu_);
  // "%s/etc/%s" below the installation directory ("%s\\etc\\%s" where the
  // system's separator is a backslash). Paths longer than the agent's
  // 255-character limit are refused (empty result) rather than cut, so that
  // a cut path never names some other file.
  std::string EtcPath(const char* fileName) const;

 private:
  struct Step {
    std::string name;
    uint32_t waitHint;
    // The boot delay: ReportWaitingToStart instead of ReportStarting.
    bool waiting;
    // ExitCode::kSuccess to go on.
    ExitCode (Startup::*run)();
  };

  ExitCode StartNetworkSystem();
  ExitCode CreateStopEvent();
  ExitCode SleepOnBoot();
  ExitCode ReadRegistry();
  ExitCode LoadConfig();
  ExitCode LoadLogonCache();
  ExitCode LoadIgnoreList();
  ExitCode StartDiscovery();
  ExitCode StartResolvers();
  ExitCode StartListener();
  ExitCode StartCacheThreads();
  ExitCode Fail(const char* message, ExitCode code);

  Agent& agent_;
  AgentServices& services_;
  const AgentSettings& settings_;
  StatusReporter& reporter_;
  StartupOptions options_;

  // Made by its step; lives as long as the start-up.
  std::unique_ptr<platform::ManualResetEvent> stopEvent_;
  // Service thread only.
  int32_t sleepOnBoot_ = 0;
  bool resolversStarted_ = false;

  mutable Mutex settingsMu_;
  std::string installDir_ GUARDED_BY(settingsMu_);
  int32_t agentPort_ GUARDED_BY(settingsMu_) = kDefaultAgentPort;
};

}  // namespace lumisto
