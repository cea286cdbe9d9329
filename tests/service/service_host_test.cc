#include "service/service_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/path.h"
#include "tests/fakes/logon_file.h"
#include "tests/fakes/real_system.h"
#include "tests/service/service_fixture.h"

namespace lumisto {
namespace {

using platform::ServiceStatus;
using testing::NetworkStarts;
using testing::RunUntilRunningThenStop;

bool network_fails() { return false; }

// A service on objects of its own but the registry and the clock, for tests
// that start several times or need threads of their own (held, not run).
struct OwnService {
  OwnService(testing::FakeRegistry& registry, platform::Clock& clock)
      : platform{scm, registry, clock, threads, events, files, &NetworkStarts, net} {
    threads.HoldBodies();
  }
  int RunUntilRunningThenStop() { return testing::RunUntilRunningThenStop(host, scm); }

  testing::FakeServiceControl scm;
  testing::RecordingEventSink events;
  testing::FakeThreadStarter threads;
  platform::FileSystem& files = *testing::RealSystem().files;
  testing::FakeNetApi net;
  Platform platform;
  Agent agent{platform};
  ServiceHost host{agent};
};

class ServiceHostTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    // An installation whose etc files load without error.
    dir_.Write("etc/config.conf",
               "DOMInterval 0 EXPInterval 0 MAPInterval 30 DCQInterval 5 DOLIgnore TRUE\n"
               "IPCLifetime 3600 MAPLifetime 0 DOMMode browser\n");
    dir_.Write("etc/ignore.txt", "");
    dir_.Write("etc/mapping.dat", "");
    dir_.Write("etc/dcenums.txt", "");
    registry_.Set("InstallDir", dir_.path());
    // The agent's threads loop for ever; start-up tests only count them.
    threads_.HoldBodies();
    registry_.Set("AgentPort", "10555");
    registry_.Set("SleepOnBoot", "0");
  }

  // Runs the dispatcher on a thread, stops the service once it runs, and
  // returns every status report.
  std::vector<ServiceStatus> RunAndStop() {
    EXPECT_EQ(RunUntilRunningThenStop(host_, scm_), 0);
    return scm_.Reports();
  }
  // Runs the dispatcher for a start-up that ends by itself.
  std::vector<ServiceStatus> RunToEnd() {
    EXPECT_EQ(host_.Main(), 0);
    return scm_.Reports();
  }
};

TEST_F(ServiceHostTest, NormalStartAndStop) {
  auto reports = RunAndStop();
  // Pending reports: ServiceMain's first, then the eight of start-up.
  ASSERT_EQ(reports.size(), 12u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(reports[i].currentState, platform::kServiceStartPending) << i;
    EXPECT_EQ(reports[i].checkPoint, i + 1) << i;
    EXPECT_EQ(reports[i].controlsAccepted, 0u) << i;
    EXPECT_EQ(reports[i].serviceType, platform::kServiceWin32OwnProcess);
  }
  const uint32_t hints[] = {3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000, 6000};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(reports[i].waitHint, hints[i]) << i;
  EXPECT_EQ(reports[9].currentState, platform::kServiceRunning);
  EXPECT_EQ(reports[9].checkPoint, 0u);
  EXPECT_EQ(reports[9].controlsAccepted, platform::kServiceAcceptStop);
  EXPECT_EQ(reports[10].currentState, platform::kServiceStopPending);
  EXPECT_EQ(reports[10].checkPoint, 10u);  // the counter goes on after start-up
  EXPECT_EQ(reports[11].currentState, platform::kServiceStopped);
  EXPECT_EQ(reports[11].checkPoint, 0u);
  EXPECT_EQ(reports[11].win32ExitCode, 0u);

  EXPECT_EQ(events_.Texts(), (std::vector<std::string>{"KORVANE Lumisto started succesfully.",
                                                       "KORVANE Lumisto was stopped."}));
  EXPECT_EQ(host_.AgentPort(), 10555);
  EXPECT_TRUE(clock_.Sleeps() == std::vector<uint64_t>{0});
}

// A negative delay is no delay. The delay is slept a second at a time, so
// that a stop need not wait for its end.
TEST_F(ServiceHostTest, SleepOnBootSetsHintAndPause) {
  struct Case {
    const char* sleepOnBoot;
    uint32_t waitHint;
    std::vector<uint64_t> sleeps;
  } cases[] = {{"20", 23000, std::vector<uint64_t>(20, 1000)}, {"-5", 3000, {0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sleepOnBoot);
    registry_.Set("SleepOnBoot", c.sleepOnBoot);
    testing::FakeClock clock;
    OwnService service(registry_, clock);
    EXPECT_EQ(service.RunUntilRunningThenStop(), 0);
    EXPECT_EQ(service.scm.Reports()[4].waitHint, c.waitHint);
    EXPECT_EQ(clock.Sleeps(), c.sleeps);
  }
}

TEST_F(ServiceHostTest, MissingOptionalValuesAreReportedAndDefaulted) {
  registry_.Remove("SleepOnBoot");
  registry_.Remove("AgentPort");
  RunAndStop();
  auto events = events_.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], (testing::RecordedEvent{
                           1, "Unable to get sleep on boot value. Using default value 0"}));
  EXPECT_EQ(events[1], (testing::RecordedEvent{2, "Agent port not found. Using 10240."}));
  EXPECT_EQ(host_.AgentPort(), 10240);
  EXPECT_EQ(clock_.Sleeps(), std::vector<uint64_t>{0});
}

TEST_F(ServiceHostTest, MissingInstallDirEndsStartUpCleanly) {
  registry_.Remove("InstallDir");
  auto reports = RunToEnd();
  EXPECT_EQ(events_.Texts(), std::vector<std::string>{"Unable to get installation directory."});
  EXPECT_EQ(events_.Events()[0].type, 1);
  EXPECT_EQ(reports.back().currentState, platform::kServiceStopped);
  EXPECT_EQ(reports.back().win32ExitCode, 0u);
  for (const auto& r : reports) EXPECT_NE(r.currentState, platform::kServiceRunning);
}

TEST_F(ServiceHostTest, NetworkFailureEndsStartUp) {
  platform_.startNetworkSystem = &network_fails;
  RunToEnd();
  EXPECT_EQ(events_.Texts(), std::vector<std::string>{"Unable to start network system."});
}

TEST_F(ServiceHostTest, FailedStatusReportEndsStartUpSilently) {
  scm_.failReportNumber = 3;
  auto reports = RunToEnd();
  EXPECT_EQ(events_.Texts(), std::vector<std::string>{"SetServiceStatus failed."});
  EXPECT_EQ(events_.Events()[0].type, 4);
  EXPECT_EQ(reports.back().currentState, platform::kServiceStopped);
}

TEST_F(ServiceHostTest, InterrogateReReportsCurrentState) {
  std::thread service([&] { host_.Main(); });
  scm_.WaitForState(platform::kServiceRunning);
  scm_.SendControl(platform::kServiceControlInterrogate);
  auto reports = scm_.Reports();
  EXPECT_EQ(reports.back().currentState, platform::kServiceRunning);
  EXPECT_EQ(reports.back().waitHint, 0u);
  scm_.SendControl(platform::kServiceControlStop);
  service.join();
}

// Sends a stop to the service from inside start-up: while the boot delay is
// slept (stopAtSleep), or as start-up starts its n-th thread (stopAtThread,
// 1-based: 1 is discovery, 2 to 11 the resolvers, 12 the report of
// unmapped sessions, 13 the cache saver, 14 the purger).
struct StoppingClock : testing::FakeClock {
  void SleepMs(uint64_t ms) override {
    FakeClock::SleepMs(ms);
    if (stopAtSleep && ++sleeps == 1) scm->SendControl(platform::kServiceControlStop);
  }
  testing::FakeServiceControl* scm = nullptr;
  bool stopAtSleep = false;
  int sleeps = 0;
};
struct StoppingStarter : testing::FakeThreadStarter {
  bool Start(std::function<void()> body) override {
    bool started = FakeThreadStarter::Start(std::move(body));
    if (Attempts() == stopAtThread) scm->SendControl(platform::kServiceControlStop);
    return started;
  }
  testing::FakeServiceControl* scm = nullptr;
  int stopAtThread = 0;
};

// A stop asked for during start-up ends it at its next step: the service
// never reports running or "started succesfully", reports nothing but
// stopped after its stop-pending report, and says it was stopped.
TEST_F(ServiceHostTest, AStopDuringStartUpEndsItAtItsNextStep) {
  struct Case {
    const char* name;
    bool stopAtSleep;
    int stopAtThread;
    int threadsStarted;  // by the end of start-up
    size_t sleeps;       // seconds of the 20-second boot delay slept
  } cases[] = {
      {"in the boot delay", true, 0, 0, 1},
      {"while the etc files load", false, 1, 1, 20},
      {"as the resolvers start", false, 2, 12, 20},
      {"as the unmapped sessions' report starts", false, 12, 12, 20},
      {"as the cache threads start", false, 13, 14, 20},
      {"just before running", false, 14, 14, 20},
  };
  registry_.Set("SleepOnBoot", "20");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeServiceControl scm;
    testing::RecordingEventSink events;
    StoppingClock clock;
    clock.scm = &scm;
    clock.stopAtSleep = c.stopAtSleep;
    StoppingStarter threads;
    threads.HoldBodies();
    threads.scm = &scm;
    threads.stopAtThread = c.stopAtThread;
    Platform platform{scm, registry_, clock, threads, events, files_, &NetworkStarts, net_};
    Agent agent{platform};
    ServiceHost host{agent};
    EXPECT_EQ(host.Main(), 0);

    auto reports = scm.Reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[reports.size() - 2].currentState, platform::kServiceStopPending);
    EXPECT_EQ(reports.back().currentState, platform::kServiceStopped);
    for (const auto& r : reports) EXPECT_NE(r.currentState, platform::kServiceRunning);
    EXPECT_EQ(events.Texts(), std::vector<std::string>{"KORVANE Lumisto was stopped."});
    EXPECT_EQ(threads.Attempts(), c.threadsStarted);
    EXPECT_EQ(clock.Sleeps().size(), c.sleeps);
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
    OwnService service(registry_, clock_);
    service.scm.controlAtRegistration = c.control;
    if (c.runs) {
      EXPECT_EQ(service.RunUntilRunningThenStop(), 0);
    } else {
      EXPECT_EQ(service.host.Main(), 0);
    }
    EXPECT_EQ(service.scm.RejectedReports(), 0);
    EXPECT_EQ(service.events.Count("SetServiceStatus failed."), 0);
    auto reports = service.scm.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().currentState, platform::kServiceStopped);
    if (c.runs) {
      EXPECT_EQ(service.events.Count("KORVANE Lumisto started succesfully."), 1);
    }
  }
}

TEST_F(ServiceHostTest, DispatcherFailureIsReported) {
  scm_.failDispatcher = true;
  EXPECT_EQ(host_.Main(), 0);
  EXPECT_EQ(events_.Texts(), std::vector<std::string>{"StartServiceCtrlDispatcher failed."});
}

TEST_F(ServiceHostTest, FailedRegistrationReportsNothing) {
  scm_.failRegistration = true;
  EXPECT_EQ(host_.Main(), 0);
  EXPECT_TRUE(scm_.Reports().empty());
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(ServiceHostTest, ConfigurationAndIgnoreListAreLoaded) {
  dir_.Write("etc/config.conf",
             "DOMInterval 7200 EXPInterval 0 MAPInterval 60 DCQInterval 20 DOLIgnore FALSE\n"
             "IPCLifetime 0 MAPLifetime 0 DOMMode trusted\n");
  dir_.Write("etc/ignore.txt", "[bob][PC1]\n");
  RunAndStop();
  EXPECT_EQ(events_.Count("Error loading config.conf"), 0);
  EXPECT_EQ(events_.Count("Error loading ignore.txt"), 0);
  EXPECT_EQ(agent_.config.GetDOMInterval(), 7200);
  EXPECT_EQ(agent_.config.GetDCQInterval(), 20);
  EXPECT_EQ(agent_.config.GetDOMMode(), 1);
  EXPECT_EQ(agent_.config.InstallDir(), dir_.path());
  EXPECT_TRUE(agent_.ignoreList.Contains("bob", "PC1"));
}

TEST_F(ServiceHostTest, MissingOrBrokenEtcFilesAreReportedAndTheServiceRuns) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    const char* ignore;
    bool configError;
    bool ignoreError;
  };
  const Case cases[] = {
      {"both missing", nullptr, nullptr, true, true},
      {"config missing", nullptr, "", true, false},
      {"ignore list missing", "DOMInterval 0\n", nullptr, true, true},
      {"broken ignore line", nullptr, "[bob][PC1]\nbob\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir install(c.name);
    if (c.config) install.Write("etc/config.conf", c.config);
    if (c.ignore) install.Write("etc/ignore.txt", c.ignore);
    install.Write("etc/mapping.dat", "");
    install.Write("etc/dcenums.txt", "");
    OwnService service(registry_, clock_);
    registry_.Set("InstallDir", install.path());
    EXPECT_EQ(service.RunUntilRunningThenStop(), 0);

    std::vector<testing::RecordedEvent> expected;
    if (c.configError) expected.push_back({1, "Error loading config.conf"});
    if (c.ignoreError) expected.push_back({1, "Error loading ignore.txt"});
    expected.push_back({4, "KORVANE Lumisto started succesfully."});
    expected.push_back({4, "KORVANE Lumisto was stopped."});
    EXPECT_EQ(service.events.Events(), expected);
    // Whatever failed, the configuration knows where the agent is installed.
    EXPECT_EQ(service.agent.config.InstallDir(), install.path());
    // The entries before a broken line stay in force.
    EXPECT_EQ(service.agent.ignoreList.Contains("bob", "PC1"), c.ignore && c.ignore[0] == '[');
  }
}

TEST_F(ServiceHostTest, LogonCacheIsLoadedAndItsSaverStarted) {
  dir_.Write("etc/mapping.dat", testing::LogonFileRecord("D\\bob", {10, 0, 0, 2}, 1113264000));
  RunAndStop();
  EXPECT_EQ(agent_.cacheLogon.CountForTest(), 1u);
  EXPECT_EQ(threads_.Started(), threads_.Attempts());
  EXPECT_EQ(events_.Texts(), (std::vector<std::string>{"KORVANE Lumisto started succesfully.",
                                                       "KORVANE Lumisto was stopped."}));
}

TEST_F(ServiceHostTest, UnloadableLogonCacheFileIsReportedAndTheServiceRuns) {
  // A missing file, and one with two records for one address.
  for (bool present : {false, true}) {
    testing::TempDir install(present ? "broken" : "missing");
    install.Write("etc/config.conf", "");
    install.Write("etc/ignore.txt", "");
    if (present) install.Write("etc/mapping.dat", std::string("a+1234abcdb+1234abcd"));
    registry_.Set("InstallDir", install.path());
    OwnService service(registry_, clock_);
    service.RunUntilRunningThenStop();
    EXPECT_EQ(service.events.Count("Unable to load cache logon (mapping.dat)"), 1);
    EXPECT_EQ(service.events.Events()[1],
              (testing::RecordedEvent{1, "Unable to load cache logon (mapping.dat)"}));
    EXPECT_EQ(service.events.Count("KORVANE Lumisto started succesfully."), 1);
    EXPECT_EQ(service.agent.cacheLogon.CountForTest(), 0u);
  }
}

// MAPLifetime reaches the logon cache: with 1800, of two logons loaded from
// mapping.dat the one recorded 1801 seconds before the agent's clock is
// neither served nor saved, the one 1799 seconds old is; with 0 both are.
TEST_F(ServiceHostTest, MapLifetimeExpiresLogonsByTheAgentsClock) {
  const uint32_t now = clock_.Now();
  auto record = [](const std::string& account, uint8_t last, uint32_t time) {
    return testing::LogonFileRecord(account, {10, 0, 0, last}, time);
  };
  const std::string old = record("D\\old", 1, now - 1801);
  const std::string recent = record("D\\recent", 2, now - 1799);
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
    OwnService service(registry_, clock_);
    service.RunUntilRunningThenStop();

    OwnedBytes block;
    size_t length = 0;
    ASSERT_TRUE(service.agent.cacheLogon.Serialize(0, false, &block, &length));
    std::string served(reinterpret_cast<const char*>(block.get()) + 4, length - 4);
    EXPECT_EQ(served.find("D\\old+") != std::string::npos, lifetime == 0);
    EXPECT_NE(served.find("D\\recent+"), std::string::npos);

    ASSERT_TRUE(service.agent.cacheLogon.Save(install.PathOf("etc/mapping.dat")));
    std::ifstream saved(install.PathOf("etc/mapping.dat"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}),
              lifetime == 0 ? recent + old : recent);
  }
}

// An installation whose configuration has this IPCLifetime.
std::string ConfigWithIpcLifetime(int lifetime) {
  return "DOMInterval 0 EXPInterval 0 MAPInterval 30 DCQInterval 5 DOLIgnore TRUE\n"
         "IPCLifetime " +
         std::to_string(lifetime) + " MAPLifetime 0 DOMMode browser\n";
}

// Runs a whole start and stop on its own objects; returns the agent's
// computer address cache lifetime and how many threads start-up started.
std::pair<uint32_t, int> StartUp(testing::FakeRegistry& registry, testing::FakeClock& clock) {
  OwnService service(registry, clock);
  service.RunUntilRunningThenStop();
  return {service.agent.computerIp.Lifetime(), service.threads.Attempts()};
}

TEST_F(ServiceHostTest, IpcLifetimeSetsTheComputerCacheAndItsPurgeThread) {
  dir_.Write("etc/config.conf", ConfigWithIpcLifetime(0));
  auto [offLifetime, offStarts] = StartUp(registry_, clock_);
  dir_.Write("etc/config.conf", ConfigWithIpcLifetime(7200));
  auto [onLifetime, onStarts] = StartUp(registry_, clock_);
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
    int starts = StartUp(registry_, clock_).second;
    OwnService service(registry_, clock_);
    service.threads.FailFrom(starts - c.failingFromLast);
    service.RunUntilRunningThenStop();
    std::vector<testing::RecordedEvent> expected;
    for (const auto& e : c.errors) expected.push_back({1, e});
    expected.push_back({4, "KORVANE Lumisto started succesfully."});
    expected.push_back({4, "KORVANE Lumisto was stopped."});
    EXPECT_EQ(service.events.Events(), expected);
  }
}

TEST_F(ServiceHostTest, AResolverPoolThatCannotStartEndsStartUp) {
  threads_.FailFrom(4);
  auto reports = RunToEnd();
  EXPECT_EQ(events_.Events(),
            (std::vector<testing::RecordedEvent>{{1, "Error creating resolver thread pool"},
                                                 {1, "Error creating resolver unqueuer thread"}}));
  EXPECT_EQ(threads_.Attempts(), 4);
  EXPECT_EQ(reports.back().currentState, platform::kServiceStopped);
  for (const auto& r : reports) EXPECT_NE(r.currentState, platform::kServiceRunning);
}

// Start-up hands the domain list file to domain discovery and starts its
// thread first; the static list is read on that thread.
TEST_F(ServiceHostTest, DomainDiscoveryStartsFirstWithTheDomainListFile) {
  const std::string path = dir_.PathOf("etc/dcenums.txt");
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "file" : "no file");
    OwnService service(registry_, clock_);
    dir_.Write("etc/config.conf",
               "DOMInterval 0 EXPInterval 0 MAPInterval 30 DCQInterval 0 DOLIgnore TRUE\n"
               "IPCLifetime 3600 MAPLifetime 0 DOMMode browser\n");
    std::remove(path.c_str());
    if (present) dir_.Write("etc/dcenums.txt", "domain CORP { dc DC1 { monitor TRUE } }\n");
    EXPECT_EQ(service.RunUntilRunningThenStop(), 0);

    Agent& agent = service.agent;
    ASSERT_NE(agent.discovery, nullptr);
    EXPECT_EQ(agent.discovery->ListPath(), path);
    auto held = service.threads.TakeHeld();
    ASSERT_FALSE(held.empty());
    held.front()();  // the discovery thread: reads the file and ends
    RecursiveMutexLock lock(&agent.discovery->List().Lock());
    EXPECT_EQ(agent.discovery->List().FindDomain("CORP") != nullptr, present);
    EXPECT_EQ(service.events.Count("DomainDiscovery: Error loading file " + path), present ? 0 : 1);
  }
}

TEST_F(ServiceHostTest, DiscoveryThatCannotStartEndsStartUp) {
  threads_.FailFrom(1);
  auto reports = RunToEnd();
  EXPECT_EQ(reports.back().currentState, platform::kServiceStopped);
  EXPECT_EQ(events_.Texts(), std::vector<std::string>{"Error starting domain discovery"});
}

TEST_F(ServiceHostTest, EtcPathRefusesOverlongPaths) {
  registry_.Set("InstallDir", std::string(245, 'd'));
  RunAndStop();
  EXPECT_EQ(host_.EtcPath("config.conf"), "");  // 261 characters
  const char separator = platform::kPathSeparator;
  EXPECT_EQ(host_.EtcPath("x"), std::string(245, 'd') + separator + "etc" + separator + "x");
}

// The crash handler is installed before anything else of the service main,
// and learns the installation directory as soon as start-up has read it.
TEST_F(ServiceHostTest, CrashHandlerFirstAndInstallDirHandedOn) {
  size_t reportsAtInstall = 99;
  std::string published;
  ServiceHost host(
      agent_, [&] { reportsAtInstall = scm_.Reports().size(); },
      [&](const std::string& dir) { published = dir; });
  RunUntilRunningThenStop(host, scm_);
  EXPECT_EQ(reportsAtInstall, 0u);
  EXPECT_EQ(published, dir_.path());
}

}  // namespace
}  // namespace lumisto
