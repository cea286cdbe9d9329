// The sessions whose client has no IPv4 address, counted for the
// administrator.
//
// The requesting server's protocol carries IPv4 addresses only, so a
// session whose client resolves to none (an unknown computer, an IPv6
// address without a name, a name without an IPv4 address) cannot be
// recorded. The resolver threads count each one here; once an hour,
// ReportUnmappedSessionsThread reports the count of that hour as an
// information event, when it is not 0:
//
//   "Resolver: sessions not recorded in the last hour because their client
//   has no IPv4 address: 12 (the last from 2001:db8::20)"
//
// Locking: mu_ guards the count and the last client; Add and Take are
// brief.
#pragma once

#include <cstdint>
#include <string>

#include "base/event_sink.h"
#include "base/mutex.h"
#include "platform/clock.h"
#include "platform/sync.h"

namespace lumisto {

class UnmappedSessions {
 public:
  void Add(const std::string& client);

  struct Tally {
    uint64_t count = 0;
    std::string lastClient;  // as the controller named it
  };
  // What was added since the last Take; starts counting afresh.
  Tally Take();

 private:
  Mutex mu_;
  Tally tally_ GUARDED_BY(mu_);
};

// Seconds between two reports.
inline constexpr uint32_t kUnmappedReportPeriod = 3600;

struct UnmappedSessionsReporter {
  UnmappedSessions& sessions;
  platform::Clock& clock;
  EventSink& events;
  // Tests only: the loop ends once this is set. Null in the agent.
  platform::ManualResetEvent* stop = nullptr;
};

// For ever: sleep an hour, then report the hour's count when it is not 0.
void ReportUnmappedSessionsThread(const UnmappedSessionsReporter& reporter);

// The event text for a tally that is not empty.
std::string UnmappedSessionsMessage(const UnmappedSessions::Tally& tally);

}  // namespace lumisto
