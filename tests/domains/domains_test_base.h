// What the domain list tests and the discovery tests share: the services of
// the domain list over fakes (a configuration the test sets, a clock of the
// test's choice, real threads that can be joined, a network the test
// describes, and a record of what was queued, reported and written to the
// error stream), and a short text of a domain list.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "config/agent_config.h"
#include "config/ignore_list.h"
#include "domains/domain_services.h"
#include "domains/domains_list.h"
#include "netapi/simulated/simulated_network.h"
#include "tests/fakes/fake_thread_starter.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto::testing {

using Queued = std::vector<std::pair<std::string, std::string>>;

// `Clock` is the clock the polling threads sleep on; `Net` the network
// (a FakeNetApi). A subclass joins `threads_` before its members go away.
template <typename Clock, typename Net>
class DomainsTestBase : public ::testing::Test {
 protected:
  void SetNetwork(std::vector<netapi::SimulatedController> controllers, uint32_t pageSize = 0) {
    netapi::SimulatedNetwork n;
    n.pageSize = pageSize;
    n.controllers = std::move(controllers);
    net_.Set(std::move(n));
  }

  size_t QueuedCount() {
    MutexLock lock(&mu_);
    return queued_.size();
  }
  Queued TakeQueued() {
    MutexLock lock(&mu_);
    Queued q;
    q.swap(queued_);
    return q;
  }

  // "CORP:DC1+,DC2-;LAB:" for the list as it stands (+ monitored).
  static std::string ListSummary(CDomainsList& list) {
    RecursiveMutexLock lock(&list.Lock());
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
  Mutex mu_;
  Queued queued_ GUARDED_BY(mu_);
  DomainServices services_{config_,
                           clock_,
                           threads_,
                           net_,
                           *RealSystem().files,
                           nullptr,
                           events_,
                           ignore_,
                           [this](const char* account, const char* computer) {
                             MutexLock lock(&mu_);
                             queued_.emplace_back(account, computer);
                           },
                           err_};
};

}  // namespace lumisto::testing
