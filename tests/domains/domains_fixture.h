// A domain list over fakes: a configuration the test sets, a clock whose
// sleeps take (almost) no time, real threads that can be joined, a network
// the test describes, and a record of what was queued, reported and written
// to the error stream.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/domains/domains_test_base.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_net_api.h"

namespace lumisto::testing {

class DomainsFixture : public DomainsTestBase<FakeClock, FakeNetApi> {
 protected:
  DomainsFixture() { SetDCQInterval(0); }
  // Polling threads end once their controllers are stopped; they must end
  // before the services they use go away.
  ~DomainsFixture() override {
    list_.StopAll();
    threads_.JoinAll();
  }

  void SetDCQInterval(int32_t seconds, bool dolIgnore = true) {
    CAgentConfig::Values v;
    v.dcqInterval = seconds;
    v.dolIgnore = dolIgnore;
    config_.SetForTest(v);
  }

  // The network: controllers of `domain`, each with its sessions as
  // (user, client) pairs.
  static netapi::SimulatedController Controller(
      const std::string& name, const std::string& domain,
      std::vector<std::pair<std::string, std::string>> sessions = {}) {
    netapi::SimulatedController c;
    c.name = name;
    c.domain = domain;
    for (auto& s : sessions) c.sessions.push_back({s.first, s.second});
    return c;
  }

  // Waits (really, 1 ms at a time) until `done` holds; false after about
  // five seconds.
  template <typename F>
  static bool Eventually(F done) {
    for (int i = 0; i < 5000 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  }

  std::string Summary() { return ListSummary(list_); }

  CDomainsList list_{services_};
};

}  // namespace lumisto::testing
