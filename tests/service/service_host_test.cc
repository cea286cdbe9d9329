// The service's life over fakes: start-up's steps and their reports, the
// failures that end it with their exit codes, stops at every step, the
// save at the stop, and the boot delay where the manager sends no stop to a
// starting service.
#include "service/service_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "base/format.h"
#include "platform/path.h"
#include "tests/fakes/logon_file.h"
#include "tests/fakes/real_system.h"
#include "tests/service/service_fixture.h"

namespace lumisto {
namespace {

using platform::ServiceStatus;
using testing::TestService;

bool NetworkFails() { return false; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A logon cache file record: account, '+', the address bytes, the time.
std::string Record(const std::string& account, uint8_t last, uint32_t time) {
  return testing::LogonFileRecord(account, {10, 0, 0, last}, time);
}

// The steps of start-up, in their order.
const std::vector<std::string> kSteps = {
    "starting the network system", "creating the stop event",   "boot delay",
    "reading the registry",        "preparing the data folder", "loading config.conf",
    "loading mapping.dat",         "loading ignore.txt",        "starting domain discovery",
    "starting the resolvers",      "starting the listener",     "starting the cache threads"};

class ServiceHostTest : public testing::ServiceFixture {};

TEST_F(ServiceHostTest, NormalStartAndStop) {
  TestService service(registry_);
  EXPECT_EQ(service.RunUntilRunningThenStop(), 0);
  auto reports = service.scm.Reports();
  // A report per step, running, the stop control's, the save's, stopped.
  ASSERT_EQ(reports.size(), kSteps.size() + 4);
  for (size_t i = 0; i < kSteps.size(); ++i) {
    SCOPED_TRACE(kSteps[i]);
    EXPECT_EQ(reports[i].currentState, platform::kServiceStartPending);
    EXPECT_EQ(reports[i].checkPoint, i + 1);
    EXPECT_EQ(reports[i].controlsAccepted, 0u);
    EXPECT_EQ(reports[i].serviceType, platform::kServiceWin32OwnProcess);
    EXPECT_EQ(reports[i].text, "starting: " + kSteps[i]);
    EXPECT_EQ(reports[i].waitHint, i + 1 == kSteps.size() ? 6000u : 3000u);
  }
  const uint32_t accepted = platform::kServiceAcceptStop | platform::kServiceAcceptShutdown |
                            platform::kServiceAcceptPreshutdown;
  const ServiceStatus& running = reports[kSteps.size()];
  EXPECT_EQ(running.currentState, platform::kServiceRunning);
  EXPECT_EQ(running.checkPoint, 0u);
  EXPECT_EQ(running.controlsAccepted, accepted);
  EXPECT_EQ(running.text, "running");
  // The counter goes on after start-up; the stop has time to save.
  const ServiceStatus& stopping = reports[kSteps.size() + 1];
  EXPECT_EQ(stopping.currentState, platform::kServiceStopPending);
  EXPECT_EQ(stopping.checkPoint, kSteps.size() + 1);
  EXPECT_EQ(stopping.waitHint, kStopWaitHintMs);
  const ServiceStatus& saving = reports[kSteps.size() + 2];
  EXPECT_EQ(saving.currentState, platform::kServiceStopPending);
  EXPECT_EQ(saving.checkPoint, kSteps.size() + 2);
  EXPECT_EQ(saving.text, "stopping: saving mapping.dat");
  const ServiceStatus& stopped = reports.back();
  EXPECT_EQ(stopped.currentState, platform::kServiceStopped);
  EXPECT_EQ(stopped.checkPoint, 0u);
  EXPECT_EQ(stopped.win32ExitCode, 0u);
  EXPECT_EQ(stopped.serviceSpecificExitCode, 0u);
  EXPECT_EQ(stopped.text, "stopped");

  EXPECT_EQ(service.events.Texts(),
            (std::vector<std::string>{"KORVANE Lumisto started succesfully.",
                                      "KORVANE Lumisto was stopped."}));
  EXPECT_EQ(service.host.startup().AgentPort(), 10555);
  EXPECT_TRUE(service.ownClock.Sleeps().empty());
}

// The boot delay: its wait hint, its words, and its pause a second at a
// time (so that a stop need not wait for its end). A negative delay is no
// delay; a missing one is reported.
TEST_F(ServiceHostTest, SleepOnBootSetsHintAndPause) {
  struct Case {
    std::optional<std::string> sleepOnBoot;
    uint32_t waitHint;
    std::string words;
    std::vector<uint64_t> sleeps;
    bool reported;
  } cases[] = {
      {"20", 23000, "starting: boot delay of 20 s (SleepOnBoot)", std::vector<uint64_t>(20, 1000),
       false},
      {"-5", 3000, "starting: boot delay", {}, false},
      {std::nullopt, 3000, "starting: boot delay", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sleepOnBoot.value_or("(absent)"));
    if (c.sleepOnBoot) {
      registry_.Set("SleepOnBoot", *c.sleepOnBoot);
    } else {
      registry_.Remove("SleepOnBoot");
    }
    TestService service(registry_);
    EXPECT_EQ(service.RunUntilRunningThenStop(), 0);
    EXPECT_EQ(service.scm.Reports()[2].waitHint, c.waitHint);
    EXPECT_EQ(service.scm.Reports()[2].text, c.words);
    EXPECT_EQ(service.ownClock.Sleeps(), c.sleeps);
    EXPECT_EQ(service.events.Count("Unable to get sleep on boot value. Using default value 0"),
              c.reported ? 1 : 0);
  }
}

TEST_F(ServiceHostTest, MissingOptionalValuesAreReportedAndDefaulted) {
  registry_.Remove("SleepOnBoot");
  registry_.Remove("AgentPort");
  TestService service(registry_);
  service.RunUntilRunningThenStop();
  auto events = service.events.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], (testing::RecordedEvent{
                           1, "Unable to get sleep on boot value. Using default value 0"}));
  EXPECT_EQ(events[1], (testing::RecordedEvent{2, "Agent port not found. Using 10240."}));
  EXPECT_EQ(service.host.startup().AgentPort(), 10240);
}

// A start-up that ends early is a failure: its error event, never running,
// stopped as a failure of the service's own with the kind's exit code, and
// that code as the process's exit status.
TEST_F(ServiceHostTest, FailuresEndWithTheirExitCodes) {
  struct Case {
    const char* name;
    bool installDir;
    bool networkStarts;
    int failReportNumber;         // 0: none
    const char* threadsFailFrom;  // the step from which no thread starts
    std::vector<testing::RecordedEvent> events;
    ExitCode code;
  };
  const Case cases[] = {
      {"no installation directory",
       false,
       true,
       0,
       nullptr,
       {{1, "Unable to get installation directory."}},
       ExitCode::kRegistry},
      {"no network system",
       true,
       false,
       0,
       nullptr,
       {{1, "Unable to start network system."}},
       ExitCode::kNetworkSystem},
      {"no discovery thread",
       true,
       true,
       0,
       "starting domain discovery",
       {{1, "Error starting domain discovery"}},
       ExitCode::kResources},
      {"no resolver threads",
       true,
       true,
       0,
       "starting the resolvers",
       {{1, "Error creating resolver thread pool"}, {1, "Error creating resolver unqueuer thread"}},
       ExitCode::kResources},
      {"no listener thread",
       true,
       true,
       0,
       "starting the listener",
       {{2, "AllowedServers not set: only local requesting servers are served."},
        {1, "Unable to start KORVANE Lumisto."}},
       ExitCode::kResources},
      {"a failed status report",
       true,
       true,
       3,
       nullptr,
       {{4, "SetServiceStatus failed."}},
       ExitCode::kServiceManager},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.installDir) {
      registry_.Set("InstallDir", dir_.path());
    } else {
      registry_.Remove("InstallDir");
    }
    testing::FakeThreadStarter threads;
    threads.HoldBodies();
    testing::FakeSockets sockets;
    StartupOptions options;
    options.beforeStep = [&](const std::string& step) {
      if (c.threadsFailFrom != nullptr && step == c.threadsFailFrom)
        threads.FailFrom(threads.Attempts() + 1);
    };
    TestService service(registry_, nullptr, &threads, &sockets, options);
    if (!c.networkStarts) service.services.startNetworkSystem = &NetworkFails;
    service.scm.failReportNumber = c.failReportNumber;
    EXPECT_EQ(service.Run(), static_cast<int>(c.code));
    EXPECT_EQ(service.events.Events(), c.events);
    auto reports = service.scm.Reports();
    for (const auto& r : reports) EXPECT_NE(r.currentState, platform::kServiceRunning);
    const ServiceStatus& stopped = reports.back();
    EXPECT_EQ(stopped.currentState, platform::kServiceStopped);
    EXPECT_EQ(stopped.win32ExitCode, platform::kServiceSpecificError);
    EXPECT_EQ(stopped.serviceSpecificExitCode, static_cast<uint32_t>(c.code));
    EXPECT_EQ(stopped.text, std::string("stopped: ") + StatusReporter::FailureWords(c.code) +
                                " (exit status " + std::to_string(static_cast<int>(c.code)) + ")");
  }
}

TEST_F(ServiceHostTest, MissingInstallDirReadsNoFile) {
  registry_.Remove("InstallDir");
  TestService service(registry_);
  service.Run();
  EXPECT_EQ(service.agent.discovery, nullptr);
  EXPECT_EQ(service.agent.config.InstallDir(), "");
}

// A listener that cannot bind its port in its time stops the running
// service as a failure: the logon cache is saved, and the service manager
// sees the port's exit code.
TEST_F(ServiceHostTest, APortThatCannotBeBoundStopsTheService) {
  testing::FakeThreadStarter threads;
  threads.HoldBodies();
  testing::FakeSockets sockets;
  sockets.failBind = 1 << 30;
  std::function<void()> listenerThread;
  StartupOptions options;
  options.beforeStep = [&](const std::string& step) {
    // The listener's thread is the last one started before this step.
    if (step == "starting the cache threads") listenerThread = threads.TakeHeld().back();
  };
  TestService service(registry_, nullptr, &threads, &sockets, options);
  int status = -1;
  std::thread run([&] { status = service.host.Main(); });
  service.scm.WaitForState(platform::kServiceRunning);
  ASSERT_TRUE(listenerThread);
  listenerThread();  // gives up after its five minutes of the fake clock
  run.join();
  EXPECT_EQ(status, static_cast<int>(ExitCode::kPort));
  auto texts = service.events.Texts();
  EXPECT_EQ(texts.back(), "KORVANE Lumisto stops: the agent port could not be bound.");
  EXPECT_EQ(service.events.Count("KORVANE Lumisto was stopped."), 0);
  auto reports = service.scm.Reports();
  EXPECT_EQ(reports[reports.size() - 2].text, "stopping: saving mapping.dat");
  EXPECT_EQ(reports.back().win32ExitCode, platform::kServiceSpecificError);
  EXPECT_EQ(reports.back().serviceSpecificExitCode, static_cast<uint32_t>(ExitCode::kPort));
}

TEST_F(ServiceHostTest, InterrogateReReportsCurrentState) {
  TestService service(registry_);
  std::thread run([&] { service.host.Main(); });
  service.scm.WaitForState(platform::kServiceRunning);
  service.scm.SendControl(platform::kServiceControlInterrogate);
  auto reports = service.scm.Reports();
  EXPECT_EQ(reports.back().currentState, platform::kServiceRunning);
  EXPECT_EQ(reports.back().waitHint, 0u);
  EXPECT_EQ(reports.back().text, "running");
  service.scm.SendControl(platform::kServiceControlStop);
  run.join();
}

// A stop asked for as a step begins lets that step end and ends start-up
// before the next: the service never reports running or "started
// succesfully", reports stop-pending and stopped, says it was stopped, and
// ends with 0. From the resolvers on (they change the logon cache) the
// cache is saved; before, the file is left as it is.
TEST_F(ServiceHostTest, AStopAtEachStepEndsStartUpBeforeTheNext) {
  registry_.Set("SleepOnBoot", "20");
  const std::string mapping = dir_.PathOf("etc/mapping.dat");
  for (size_t at = 0; at < kSteps.size(); ++at) {
    const std::string& step = kSteps[at];
    SCOPED_TRACE(step);
    dir_.Write("etc/mapping.dat", "");
    TestService* running = nullptr;
    StartupOptions options;
    options.beforeStep = [&](const std::string& name) {
      if (name != step) return;
      // A logon only the save at the stop can have put in the file.
      running->agent.cacheLogon.Update("CORP\\alice", 0x0500000A);
      running->scm.SendControl(platform::kServiceControlStop);
    };
    TestService service(registry_, nullptr, nullptr, nullptr, options);
    running = &service;
    EXPECT_EQ(service.Run(), 0);

    auto texts = service.scm.Texts();
    auto reports = service.scm.Reports();
    for (const auto& r : reports) EXPECT_NE(r.currentState, platform::kServiceRunning);
    // The step's report was the last of start-up.
    size_t last = 0;
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i].rfind("starting: ", 0) == 0) last = i;
    EXPECT_EQ(texts[last].rfind("starting: " + step, 0), 0u) << texts[last];
    EXPECT_EQ(texts[last + 1], "stopping");
    EXPECT_EQ(reports.back().currentState, platform::kServiceStopped);
    EXPECT_EQ(reports.back().win32ExitCode, 0u);
    EXPECT_EQ(service.events.Count("KORVANE Lumisto was stopped."), 1);
    EXPECT_EQ(service.events.Count("KORVANE Lumisto started succesfully."), 0);
    // The boot delay ends at once.
    if (step == "boot delay") {
      EXPECT_TRUE(service.ownClock.Sleeps().empty());
    }
    // From "starting the resolvers".
    const bool saved = at >= static_cast<size_t>(
                                 std::find(kSteps.begin(), kSteps.end(), "starting the resolvers") -
                                 kSteps.begin());
    EXPECT_EQ(ReadFile(mapping).find("CORP\\alice+") != std::string::npos, saved);
    EXPECT_EQ(texts[texts.size() - 2] == "stopping: saving mapping.dat", saved);
  }
}

// Stop, shutdown and pre-shutdown each end a running service the same way:
// the logons recorded since the last save are saved before it stops.
TEST_F(ServiceHostTest, EveryStopControlSavesTheLogonCache) {
  const uint32_t now = testing::FakeClock().Now();
  dir_.Write("etc/mapping.dat", Record("CORP\\old", 1, now - 60));
  for (uint32_t control : {platform::kServiceControlStop, platform::kServiceControlShutdown,
                           platform::kServiceControlPreshutdown}) {
    SCOPED_TRACE(control);
    TestService service(registry_);
    int status = -1;
    std::thread run([&] { status = service.host.Main(); });
    service.scm.WaitForState(platform::kServiceRunning);
    service.agent.cacheLogon.Update("CORP\\new", 0x0200000A);
    service.scm.SendControl(control);
    run.join();
    EXPECT_EQ(status, 0);
    std::string saved = ReadFile(dir_.PathOf("etc/mapping.dat"));
    EXPECT_NE(saved.find("CORP\\new+"), std::string::npos);
    EXPECT_NE(saved.find("CORP\\old+"), std::string::npos);
    EXPECT_EQ(service.events.Texts().back(), "KORVANE Lumisto was stopped.");
    EXPECT_EQ(service.scm.Reports().back().currentState, platform::kServiceStopped);
  }
}

TEST_F(ServiceHostTest, ASaveThatFailsAtTheStopIsReported) {
  TestService service(registry_);
  std::thread run([&] { service.host.Main(); });
  service.scm.WaitForState(platform::kServiceRunning);
  // The folder is gone: the file cannot be replaced.
  std::filesystem::remove_all(dir_.PathOf("etc"));
  service.scm.SendControl(platform::kServiceControlStop);
  run.join();
  EXPECT_EQ(service.events.Texts(),
            (std::vector<std::string>{"KORVANE Lumisto started succesfully.",
                                      "Unable to save to disk cache logon (mapping.dat)",
                                      "KORVANE Lumisto was stopped."}));
  EXPECT_EQ(service.scm.Reports().back().win32ExitCode, 0u);
}

// Where the manager sends no stop to a starting service, the boot delay is
// reported as running (accepting the stop): a stop during it ends the
// service before anything is served. Without a delay nothing changes.
TEST_F(ServiceHostTest, TheBootDelayIsStoppableWhereStartingServicesGetNoStop) {
  struct StoppingClock : testing::FakeClock {
    void SleepMs(uint64_t ms) override {
      FakeClock::SleepMs(ms);
      if (scm != nullptr && ++sleeps == 3) scm->SendControl(platform::kServiceControlStop);
    }
    testing::FakeServiceControl* scm = nullptr;
    int sleeps = 0;
  };
  registry_.Set("SleepOnBoot", "20");
  StoppingClock clock;
  testing::FakeSockets sockets;
  TestService service(registry_, &clock, nullptr, &sockets);
  service.scm.stopReachesStarting = false;
  clock.scm = &service.scm;
  EXPECT_EQ(service.Run(), 0);

  auto reports = service.scm.Reports();
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[1].currentState, platform::kServiceStartPending);
  EXPECT_EQ(reports[2].currentState, platform::kServiceRunning);
  EXPECT_EQ(reports[2].controlsAccepted & platform::kServiceAcceptStop,
            platform::kServiceAcceptStop);
  EXPECT_EQ(reports[2].text, "starting: boot delay of 20 s (SleepOnBoot)");
  EXPECT_EQ(reports[3].currentState, platform::kServiceStopPending);
  EXPECT_EQ(reports[3].waitHint, kStopWaitHintMs);
  EXPECT_EQ(reports.back().currentState, platform::kServiceStopped);
  EXPECT_EQ(reports.back().win32ExitCode, 0u);
  EXPECT_EQ(clock.Sleeps().size(), 3u);
  EXPECT_EQ(service.agent.listener, nullptr);  // the port was never served
  EXPECT_EQ(service.events.Texts(), std::vector<std::string>{"KORVANE Lumisto was stopped."});
}

TEST_F(ServiceHostTest, AfterARunningBootDelayStartUpEndsRunning) {
  for (const char* delay : {"2", "0"}) {
    SCOPED_TRACE(delay);
    registry_.Set("SleepOnBoot", delay);
    TestService service(registry_);
    service.scm.stopReachesStarting = false;
    EXPECT_EQ(service.RunUntilRunningThenStop(), 0);
    auto reports = service.scm.Reports();
    size_t firstRunning = 0;
    while (reports[firstRunning].currentState != platform::kServiceRunning) ++firstRunning;
    // With a delay running comes at it, and stays until the stop: no
    // start-pending report follows.
    EXPECT_EQ(firstRunning, std::string(delay) == "0" ? kSteps.size() : 2u);
    for (size_t i = firstRunning; i < reports.size(); ++i)
      EXPECT_NE(reports[i].currentState, platform::kServiceStartPending) << i;
    EXPECT_EQ(service.events.Count("KORVANE Lumisto started succesfully."), 1);
    EXPECT_EQ(service.scm.Texts()[service.scm.Texts().size() - 4], "running");
  }
}

// A control may reach the handler the moment it is registered: the handler
// then waits until the status handle it reports with is in place, and no
// report goes out without it.
TEST_F(ServiceHostTest, AControlAtRegistrationReportsWithTheStatusHandle) {
  struct Case {
    uint32_t control;
    bool runs;  // false: the control itself ends the service
  } cases[] = {{platform::kServiceControlInterrogate, true},
               {platform::kServiceControlStop, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    TestService service(registry_);
    service.scm.controlAtRegistration = c.control;
    if (c.runs) {
      EXPECT_EQ(service.RunUntilRunningThenStop(), 0);
    } else {
      EXPECT_EQ(service.Run(), 0);
    }
    EXPECT_EQ(service.scm.RejectedReports(), 0);
    EXPECT_EQ(service.events.Count("SetServiceStatus failed."), 0);
    auto reports = service.scm.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().currentState, platform::kServiceStopped);
    // The stop waits for the lock registration holds, so start-up may have
    // finished by the time the handler takes it: the service then stops
    // from running. Either way it starts at most once.
    if (c.runs) {
      EXPECT_EQ(service.events.Count("KORVANE Lumisto started succesfully."), 1);
    } else {
      EXPECT_LE(service.events.Count("KORVANE Lumisto started succesfully."), 1);
      EXPECT_EQ(service.events.Count("KORVANE Lumisto was stopped."), 1);
    }
  }
}

TEST_F(ServiceHostTest, DispatcherOrRegistrationFailureEndsAsAServiceManagerFailure) {
  for (bool dispatcher : {true, false}) {
    SCOPED_TRACE(dispatcher ? "dispatcher" : "registration");
    TestService service(registry_);
    service.scm.failDispatcher = dispatcher;
    service.scm.failRegistration = !dispatcher;
    EXPECT_EQ(service.Run(), static_cast<int>(ExitCode::kServiceManager));
    EXPECT_TRUE(service.scm.Reports().empty());
    EXPECT_EQ(service.events.Texts(),
              dispatcher ? std::vector<std::string>{"StartServiceCtrlDispatcher failed."}
                         : std::vector<std::string>{});
  }
}

TEST_F(ServiceHostTest, ConfigurationAndIgnoreListAreLoaded) {
  dir_.Write("etc/config.conf",
             "DOMInterval 7200 EXPInterval 0 MAPInterval 60 DCQInterval 20 DOLIgnore FALSE\n"
             "IPCLifetime 0 MAPLifetime 0 DOMMode trusted\n");
  dir_.Write("etc/ignore.txt", "[bob][PC1]\n");
  TestService service(registry_);
  service.RunUntilRunningThenStop();
  for (const std::string& text : service.events.Texts())
    EXPECT_EQ(text.find(" loading "), std::string::npos) << text;
  EXPECT_EQ(service.agent.config.GetDOMInterval(), 7200);
  EXPECT_EQ(service.agent.config.GetDCQInterval(), 20);
  EXPECT_EQ(service.agent.config.GetDOMMode(), 1);
  EXPECT_EQ(service.agent.config.InstallDir(), dir_.path());
  EXPECT_TRUE(service.agent.ignoreList.Contains("bob", "PC1"));
}

TEST_F(ServiceHostTest, MissingOrBrokenEtcFilesAreReportedAndTheServiceRuns) {
  // Events after the file's path: (type, text).
  using Events = std::vector<std::pair<int, std::string>>;
  const std::string noFile = ": cannot be opened: No such file or directory";
  const std::string notRead = "DOMInterval not read from ";
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    const char* ignore;
    Events configEvents;
    Events ignoreEvents;
    bool keptStatic;  // the DOMInterval warning
  };
  const Case cases[] = {
      {"both missing", nullptr, nullptr, {{1, noFile}}, {{1, noFile}}, true},
      {"config missing", nullptr, "", {{1, noFile}}, {}, true},
      {"config incomplete, ignore list missing",
       "DOMInterval 0\nEXPInterval 0\nMAPInterval 30\nDCQInterval 0\nDOLIgnore TRUE\n"
       "IPCLifetime 0\n",
       nullptr,
       {{1, ": expected MAPLifetime, not in the file (default 0)"}},
       {{1, noFile}},
       false},
      {"config misspelt, broken ignore line",
       "DOMinterval 0 EXPInterval 0 MAPInterval 30 DCQInterval 0 DOLIgnore TRUE\n"
       "IPCLifetime 0 MAPLifetime 0\n",
       "[bob][PC1]\nbob\n[amy]\n",
       {{2,
         ":1: unknown keyword \"DOMinterval\" (did you mean DOMInterval?), passed over with its "
         "value \"0\""},
        {1, ": expected DOMInterval, not in the file (default 86400)"}},
       {{1, ":2: expected a name in square brackets, found \"bob\""}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir install(c.name);
    if (c.config) install.Write("etc/config.conf", c.config);
    if (c.ignore) install.Write("etc/ignore.txt", c.ignore);
    install.Write("etc/mapping.dat", "");
    install.Write("etc/dcenums.txt", "");
    registry_.Set("InstallDir", install.path());
    TestService service(registry_);
    EXPECT_EQ(service.RunUntilRunningThenStop(), 0);

    const std::string config = install.PathOf("etc/config.conf");
    const std::string ignore = install.PathOf("etc/ignore.txt");
    std::vector<testing::RecordedEvent> expected;
    for (const auto& [type, text] : c.configEvents)
      expected.push_back({type, (type == 1 ? "Error" : "Warning") +
                                    std::string(" loading config.conf: ") + config + text});
    if (c.keptStatic) {
      expected.push_back(
          {2, notRead + config + ": the domain list " + install.PathOf("etc/dcenums.txt") +
                  " is read as it stands (DOMInterval 0), not replaced by discovery"});
    }
    for (const auto& [type, text] : c.ignoreEvents)
      expected.push_back({type, "Error loading ignore.txt: " + ignore + text});
    // Events are cut at their bounded length; the test's paths are long.
    for (auto& e : expected) e.text = e.text.substr(0, kMessageBufferSize - 1);
    expected.push_back({4, "KORVANE Lumisto started succesfully."});
    expected.push_back({4, "KORVANE Lumisto was stopped."});
    std::vector<std::string> texts;
    for (const auto& e : expected) texts.push_back(std::to_string(e.type) + " " + e.text);
    std::vector<std::string> got;
    for (const auto& e : service.events.Events())
      got.push_back(std::to_string(e.type) + " " + e.text);
    EXPECT_EQ(got, texts);
    // Whatever failed, the configuration knows where the agent is installed,
    // and a list of its own stays a static list.
    EXPECT_EQ(service.agent.config.InstallDir(), install.path());
    EXPECT_EQ(service.agent.config.GetDOMInterval(), 0);
    // A broken line costs that line only.
    bool listed = c.ignore && c.ignore[0] == '[';
    EXPECT_EQ(service.agent.ignoreList.Contains("bob", "PC1"), listed);
    EXPECT_EQ(service.agent.ignoreList.Contains("amy", "PC9"), listed);
  }
}

// Without a domain list of its own, an installation whose config.conf does
// not load discovers its domains, as the default DOMInterval says.
TEST_F(ServiceHostTest, WithoutADomainListAMissingConfigurationDiscovers) {
  testing::TempDir install("discovers");
  install.Write("etc/mapping.dat", "");
  install.Write("etc/ignore.txt", "");
  registry_.Set("InstallDir", install.path());
  TestService service(registry_);
  EXPECT_EQ(service.RunUntilRunningThenStop(), 0);
  EXPECT_EQ(service.agent.config.GetDOMInterval(), 86400);
  for (const std::string& text : service.events.Texts())
    EXPECT_EQ(text.find("DOMInterval not read"), std::string::npos) << text;
}

TEST_F(ServiceHostTest, LogonCacheIsLoadedAndItsSaverStarted) {
  dir_.Write("etc/mapping.dat", testing::LogonFileRecord("D\\bob", {10, 0, 0, 2}, 1113264000));
  TestService service(registry_);
  service.RunUntilRunningThenStop();
  EXPECT_EQ(service.agent.cacheLogon.CountForTest(), 1u);
  EXPECT_EQ(service.ownThreads.Started(), service.ownThreads.Attempts());
  EXPECT_EQ(service.events.Texts(),
            (std::vector<std::string>{"KORVANE Lumisto started succesfully.",
                                      "KORVANE Lumisto was stopped."}));
}

TEST_F(ServiceHostTest, UnloadableLogonCacheFileIsReportedAndTheServiceRuns) {
  // A missing file, and one with two records for one address.
  for (bool present : {false, true}) {
    testing::TempDir install(present ? "broken" : "missing");
    install.Write("etc/config.conf",
                  "DOMInterval 0 EXPInterval 0 MAPInterval 30 DCQInterval 0 DOLIgnore TRUE\n"
                  "IPCLifetime 0 MAPLifetime 0\n");
    install.Write("etc/ignore.txt", "");
    if (present) install.Write("etc/mapping.dat", std::string("a+1234abcdb+1234abcd"));
    registry_.Set("InstallDir", install.path());
    TestService service(registry_);
    service.RunUntilRunningThenStop();
    EXPECT_EQ(service.events.Count("Unable to load cache logon (mapping.dat)"), 1);
    EXPECT_EQ(service.events.Events()[0],
              (testing::RecordedEvent{1, "Unable to load cache logon (mapping.dat)"}));
    EXPECT_EQ(service.events.Count("KORVANE Lumisto started succesfully."), 1);
    EXPECT_EQ(service.agent.cacheLogon.CountForTest(), 0u);
  }
}

// MAPLifetime reaches the logon cache: with 1800, of two logons loaded from
// mapping.dat the one recorded 1801 seconds before the agent's clock is
// neither served nor saved (the save at the stop included), the one 1799
// seconds old is; with 0 both are.
TEST_F(ServiceHostTest, MapLifetimeExpiresLogonsByTheAgentsClock) {
  const uint32_t now = testing::FakeClock().Now();
  const std::string old = Record("D\\old", 1, now - 1801);
  const std::string recent = Record("D\\recent", 2, now - 1799);
  for (int lifetime : {1800, 0}) {
    SCOPED_TRACE(lifetime);
    testing::TempDir install("lifetime");
    install.Write("etc/config.conf",
                  "DOMInterval 0 EXPInterval 0 MAPInterval 30 DCQInterval 5 DOLIgnore TRUE\n"
                  "IPCLifetime 3600 MAPLifetime " +
                      std::to_string(lifetime) + " DOMMode browser\n");
    install.Write("etc/ignore.txt", "");
    install.Write("etc/mapping.dat", old + recent);
    registry_.Set("InstallDir", install.path());
    TestService service(registry_);
    service.RunUntilRunningThenStop();

    OwnedBytes block;
    size_t length = 0;
    ASSERT_TRUE(service.agent.cacheLogon.Serialize(0, false, &block, &length));
    std::string served(reinterpret_cast<const char*>(block.get()) + 4, length - 4);
    EXPECT_EQ(served.find("D\\old+") != std::string::npos, lifetime == 0);
    EXPECT_NE(served.find("D\\recent+"), std::string::npos);
    EXPECT_EQ(ReadFile(install.PathOf("etc/mapping.dat")), lifetime == 0 ? recent + old : recent);
  }
}

// An installation whose configuration has this IPCLifetime.
std::string ConfigWithIpcLifetime(int lifetime) {
  return "DOMInterval 0 EXPInterval 0 MAPInterval 30 DCQInterval 5 DOLIgnore TRUE\n"
         "IPCLifetime " +
         std::to_string(lifetime) + " MAPLifetime 0 DOMMode browser\n";
}

// Runs a whole start and stop; returns the agent's computer address cache
// lifetime and how many threads start-up started.
std::pair<uint32_t, int> StartUp(testing::FakeRegistry& registry) {
  TestService service(registry);
  service.RunUntilRunningThenStop();
  return {service.agent.computerIp.Lifetime(), service.ownThreads.Attempts()};
}

TEST_F(ServiceHostTest, IpcLifetimeSetsTheComputerCacheAndItsPurgeThread) {
  dir_.Write("etc/config.conf", ConfigWithIpcLifetime(0));
  auto [offLifetime, offStarts] = StartUp(registry_);
  dir_.Write("etc/config.conf", ConfigWithIpcLifetime(7200));
  auto [onLifetime, onStarts] = StartUp(registry_);
  EXPECT_EQ(offLifetime, 0u);
  EXPECT_EQ(onLifetime, 7200u);
  EXPECT_EQ(onStarts, offStarts + 1);  // the purge thread
  EXPECT_GE(offStarts, 11);            // ten resolvers and the saver at least
}

// The threads whose failure start-up reports and passes over: the report of
// unmapped sessions, the cache saver and the purger (started last).
TEST_F(ServiceHostTest, CacheThreadsThatCannotStartAreReportedAndTheServiceRuns) {
  const char* unmapped = "Unable to start ReportUnmappedSessionsThread.";
  const char* saver = "Unable to start ConsolidateCacheLogonThread.";
  const char* purger = "Unable to start ClearOldEntriesCacheComputerIpThread.";
  struct Case {
    int ipcLifetime;
    int failingFromLast;  // 0: the last start fails, 1: the last two
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {0, 0, {saver}},
      {3600, 0, {purger}},
      {3600, 1, {saver, purger}},
      {3600, 2, {unmapped, saver, purger}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ipcLifetime);
    dir_.Write("etc/config.conf", ConfigWithIpcLifetime(c.ipcLifetime));
    int starts = StartUp(registry_).second;
    TestService service(registry_);
    service.ownThreads.FailFrom(starts - c.failingFromLast);
    EXPECT_EQ(service.RunUntilRunningThenStop(), 0);
    std::vector<testing::RecordedEvent> expected;
    for (const auto& e : c.errors) expected.push_back({1, e});
    expected.push_back({4, "KORVANE Lumisto started succesfully."});
    expected.push_back({4, "KORVANE Lumisto was stopped."});
    EXPECT_EQ(service.events.Events(), expected);
  }
}

// Start-up hands the domain list file to domain discovery and starts its
// thread first; the static list is read on that thread.
TEST_F(ServiceHostTest, DomainDiscoveryStartsFirstWithTheDomainListFile) {
  const std::string path = dir_.PathOf("etc/dcenums.txt");
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "file" : "no file");
    dir_.Write("etc/config.conf",
               "DOMInterval 0 EXPInterval 0 MAPInterval 30 DCQInterval 0 DOLIgnore TRUE\n"
               "IPCLifetime 3600 MAPLifetime 0 DOMMode browser\n");
    std::remove(path.c_str());
    if (present) dir_.Write("etc/dcenums.txt", "domain CORP { dc DC1 { monitor TRUE } }\n");
    TestService service(registry_);
    EXPECT_EQ(service.RunUntilRunningThenStop(), 0);

    Agent& agent = service.agent;
    ASSERT_NE(agent.discovery, nullptr);
    EXPECT_EQ(agent.discovery->ListPath(), path);
    auto held = service.ownThreads.TakeHeld();
    ASSERT_FALSE(held.empty());
    held.front()();  // the discovery thread: reads the file and ends
    RecursiveMutexLock lock(&agent.discovery->List().Lock());
    EXPECT_EQ(agent.discovery->List().FindDomain("CORP") != nullptr, present);
    EXPECT_EQ(service.events.Count("DomainDiscovery: Error loading file " + path +
                                   ": cannot be opened: No such file or directory"),
              present ? 0 : 1);
  }
}

TEST_F(ServiceHostTest, EtcPathRefusesOverlongPaths) {
  // 245 characters, inside the scratch folder: start-up makes the folder
  // where the system does (Windows).
  const char separator = platform::kPathSeparator;
  std::string installDir = dir_.path() + separator;
  ASSERT_LT(installDir.size(), 245u);
  installDir.resize(245, 'd');
  registry_.Set("InstallDir", installDir);
  TestService service(registry_);
  service.RunUntilRunningThenStop();
  EXPECT_EQ(service.host.startup().EtcPath("config.conf"), "");  // 261 characters
  EXPECT_EQ(service.host.startup().EtcPath("x"), installDir + separator + "etc" + separator + "x");
}

// The crash handler is installed before anything else of the service main,
// and learns the installation directory as soon as start-up has read it.
TEST_F(ServiceHostTest, CrashHandlerFirstAndInstallDirHandedOn) {
  testing::FakeServiceControl scm;
  testing::RecordingEventSink events;
  testing::FakeThreadStarter threads;
  threads.HoldBodies();
  testing::FakeClock clock;
  testing::FakeNetApi net;
  AgentServices services{
      scm, clock, threads, events, *testing::RealSystem().files, &testing::NetworkStarts, net};
  Agent agent{services};
  AgentSettings settings = ReadAgentSettings(registry_);
  size_t reportsAtInstall = 99;
  std::string published;
  ServiceHost host(agent, settings, [&] { reportsAtInstall = scm.Reports().size(); },
                   {[&](const std::string& dir) { published = dir; }, nullptr});
  std::thread run([&] { host.Main(); });
  scm.WaitForState(platform::kServiceRunning);
  scm.SendControl(platform::kServiceControlStop);
  run.join();
  EXPECT_EQ(reportsAtInstall, 0u);
  EXPECT_EQ(published, dir_.path());
}

}  // namespace
}  // namespace lumisto
