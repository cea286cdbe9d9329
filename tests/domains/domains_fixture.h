// A domain list over fakes: a configuration the test sets, a clock whose
// sleeps take (almost) no time, real threads that can be joined, a network
// the test describes, and a record of what was queued, reported and written
// to the error stream.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/agent_config.h"
#include "config/ignore_list.h"
#include "domains/domain_services.h"
#include "domains/domains_list.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_net_api.h"
#include "tests/fakes/fake_thread_starter.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto::testing {

using Queued = std::vector<std::pair<std::string, std::string>>;

class DomainsFixture : public ::testing::Test {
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
  static platform::SimulatedController Controller(
      const std::u16string& name, const std::u16string& domain,
      std::vector<std::pair<std::u16string, std::u16string>> sessions = {}) {
    platform::SimulatedController c;
    c.name = name;
    c.domain = domain;
    for (auto& s : sessions) c.sessions.push_back({s.first, s.second});
    return c;
  }
  void SetNetwork(std::vector<platform::SimulatedController> controllers, uint32_t pageSize = 0) {
    platform::SimulatedNetwork n;
    n.pageSize = pageSize;
    n.controllers = std::move(controllers);
    net_.Set(std::move(n));
  }

  // Waits (really, 1 ms at a time) until `done` holds; false after about
  // five seconds.
  template <typename F>
  static bool Eventually(F done) {
    for (int i = 0; i < 5000 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  }
  size_t QueuedCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return queued_.size();
  }

  Queued TakeQueued() {
    std::lock_guard<std::mutex> lock(mu_);
    Queued q;
    q.swap(queued_);
    return q;
  }

  // "CORP:DC1+,DC2-;LAB:" for the list as it stands (+ monitored).
  std::string Summary() {
    std::lock_guard<std::recursive_mutex> lock(list_.Lock());
    std::string s;
    for (const auto& d : list_.Domains()) {
      if (!s.empty()) s += ";";
      s += d->Name() + ":";
      for (size_t i = 0; i < d->ControllerCount(); ++i) {
        if (i) s += ",";
        s += d->Controller(i)->Name() + (d->Controller(i)->Monitor() ? "+" : "-");
      }
    }
    return s;
  }

  CAgentConfig config_;
  FakeClock clock_;
  FakeThreadStarter threads_;
  FakeNetApi net_;
  RecordingEventSink events_;
  CIgnoreList ignore_;
  std::ostringstream err_;
  std::mutex mu_;
  Queued queued_;  // guarded by mu_
  DomainServices services_{config_,
                           clock_,
                           threads_,
                           net_,
                           events_,
                           ignore_,
                           [this](const char* account, const char* computer) {
                             std::lock_guard<std::mutex> lock(mu_);
                             queued_.emplace_back(account, computer);
                           },
                           err_};
  CDomainsList list_{services_};
};

}  // namespace lumisto::testing
