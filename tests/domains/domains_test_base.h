// What the domain list tests and the discovery tests share: the services of
// the domain list over fakes (a configuration the test sets, a clock of the
// test's choice, real threads that can be joined, a network the test
// describes, and a record of what was queued, reported and written to the
// error stream), and a short text of a domain list.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/agent_config.h"
#include "config/ignore_list.h"
#include "domains/domain_services.h"
#include "domains/domains_list.h"
#include "platform/simulated_network.h"
#include "tests/fakes/fake_thread_starter.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto::testing {

using Queued = std::vector<std::pair<std::string, std::string>>;

// `Clock` is the clock the polling threads sleep on; `Net` the network
// (a FakeNetApi). A subclass joins `threads_` before its members go away.
template <typename Clock, typename Net>
class DomainsTestBase : public ::testing::Test {
 protected:
  void SetNetwork(std::vector<platform::SimulatedController> controllers, uint32_t pageSize = 0) {
    platform::SimulatedNetwork n;
    n.pageSize = pageSize;
    n.controllers = std::move(controllers);
    net_.Set(std::move(n));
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
  static std::string ListSummary(CDomainsList& list) {
    std::lock_guard<std::recursive_mutex> lock(list.Lock());
    std::string s;
    for (const auto& d : list.Domains()) {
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
  Clock clock_;
  FakeThreadStarter threads_;
  Net net_;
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
};

}  // namespace lumisto::testing
