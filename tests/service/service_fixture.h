// The service host over fakes, for the tests of start-up: the process-wide
// objects (Platform, Agent) built on fakes, a scratch installation folder,
// and a run of the dispatcher that stops the service once it runs.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include "service/agent.h"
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

// Runs the dispatcher on a thread, stops the service once it runs, and
// returns what the dispatcher returned.
inline int RunUntilRunningThenStop(ServiceHost& host, FakeServiceControl& scm) {
  int result = -1;
  std::thread service([&] { result = host.Main(); });
  scm.WaitForState(platform::kServiceRunning);
  scm.SendControl(platform::kServiceControlStop);
  service.join();
  return result;
}

// The objects are declared in the order they must outlive one another: the
// sockets (set in platform_ by tests of the listener) outlive the agent.
class ServiceFixture : public ::testing::Test {
 protected:
  FakeServiceControl scm_;
  FakeRegistry registry_;
  FakeClock clock_;
  FakeThreadStarter threads_;
  RecordingEventSink events_;
  FakeSockets sockets_;
  platform::FileSystem& files_ = *testing::RealSystem().files;
  FakeNetApi net_;  // no network: every call fails as when nothing answers
  Platform platform_{scm_, registry_, clock_, threads_, events_, files_, &NetworkStarts, net_};
  Agent agent_{platform_};
  ServiceHost host_{agent_};
  TempDir dir_;
};

}  // namespace lumisto::testing
