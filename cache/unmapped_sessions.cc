#include "cache/unmapped_sessions.h"

#include "base/format.h"
#include "cache/cache_computer_ip.h"

namespace lumisto {

void UnmappedSessions::Add(const std::string& client) {
  MutexLock lock(&mu_);
  ++tally_.count;
  tally_.lastClient = client;
}

UnmappedSessions::Tally UnmappedSessions::Take() {
  MutexLock lock(&mu_);
  Tally taken = std::move(tally_);
  tally_ = Tally();
  return taken;
}

std::string UnmappedSessionsMessage(const UnmappedSessions::Tally& tally) {
  return FormatBounded(kMessageBufferSize,
                       "Resolver: sessions not recorded in the last hour because their client "
                       "has no IPv4 address: %llu (the last from %s)",
                       static_cast<unsigned long long>(tally.count), tally.lastClient.c_str());
}

void ReportUnmappedSessionsThread(const UnmappedSessionsReporter& reporter) {
  for (;;) {
    SleepSeconds(reporter.clock, kUnmappedReportPeriod);
    if (reporter.stop != nullptr && reporter.stop->IsSet()) return;
    UnmappedSessions::Tally tally = reporter.sessions.Take();
    if (tally.count != 0)
      reporter.events.LogEvent(kEventInformation, UnmappedSessionsMessage(tally));
  }
}

}  // namespace lumisto
