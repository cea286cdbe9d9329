// The service over fakes, for the tests of start-up and of the stop: the
// agent's services made of fakes, its settings read from a fake registry,
// and runs of the dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include "service/agent.h"
#include "service/registry_settings.h"
#include "service/service_host.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_net_api.h"
#include "tests/fakes/fake_registry.h"
#include "tests/fakes/fake_service_control.h"
#include "tests/fakes/fake_sockets.h"
#include "tests/fakes/fake_thread_starter.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto::testing {

inline bool NetworkStarts() { return true; }

// One service on fakes of its own, its settings read from `registry` when it
// is made. The clock and the thread starter may be the test's; by default
// the service's own, whose threads are held, not run (the agent's threads
// loop for ever). No listener is made unless `sockets` is given.
struct TestService {
  explicit TestService(FakeRegistry& registry, platform::Clock* clock = nullptr,
                       FakeThreadStarter* threads = nullptr, FakeSockets* sockets = nullptr,
                       StartupOptions options = {})
      : settings(ReadAgentSettings(registry)),
        services{scm,
                 clock ? *clock : ownClock,
                 threads ? *threads : ownThreads,
                 events,
                 *RealSystem().files,
                 &NetworkStarts,
                 net,
                 nullptr,
                 sockets},
        host(agent, settings, nullptr, std::move(options)) {
    ownThreads.HoldBodies();
  }

  // Runs the dispatcher on a thread, stops the service once start-up is
  // done, and returns what the dispatcher returned.
  int RunUntilRunningThenStop(uint32_t control = platform::kServiceControlStop) {
    int result = -1;
    std::thread service([&] { result = host.Main(); });
    scm.WaitForState(platform::kServiceRunning, StatusReporter::RunningText());
    scm.SendControl(control);
    service.join();
    return result;
  }
  // Runs the dispatcher for a start-up that ends by itself.
  int Run() { return host.Main(); }

  FakeServiceControl scm;
  RecordingEventSink events;
  FakeThreadStarter ownThreads;
  FakeClock ownClock;
  FakeNetApi net;  // no network: every call fails as when nothing answers
  AgentSettings settings;
  AgentServices services;
  Agent agent{services};
  ServiceHost host;
};

// A registry naming a scratch installation whose etc files load without
// error.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("etc/config.conf",
               "DOMInterval 0 EXPInterval 0 MAPInterval 30 DCQInterval 5 DOLIgnore TRUE\n"
               "IPCLifetime 3600 MAPLifetime 0 DOMMode browser\n");
    dir_.Write("etc/ignore.txt", "");
    dir_.Write("etc/mapping.dat", "");
    dir_.Write("etc/dcenums.txt", "");
    registry_.Set("InstallDir", dir_.path());
    registry_.Set("AgentPort", "10555");
    registry_.Set("SleepOnBoot", "0");
  }

  FakeRegistry registry_;
  TempDir dir_;
};

}  // namespace lumisto::testing
