// The hourly count of sessions whose client has no IPv4 address.
#include "cache/unmapped_sessions.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/gated_clock.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto {
namespace {

// Each hour reports what the hour counted, and an hour that counted nothing
// reports nothing.
TEST(UnmappedSessions, EachHourReportsItsOwnCountWhenThereIsOne) {
  testing::GatedClock clock;
  testing::RecordingEventSink events;
  UnmappedSessions sessions;
  platform::ManualResetEvent stop;
  std::thread reporter([&] { ReportUnmappedSessionsThread({sessions, clock, events, &stop}); });

  // Sessions counted in each hour, and the client counted last.
  const std::vector<std::vector<std::string>> hours = {
      {"2001:db8::20", "WS9", "[fe80::1%12]"}, {}, {"2001:db8::99"}};
  for (size_t hour = 0; hour < hours.size(); ++hour) {
    ASSERT_TRUE(clock.WaitForSleeps(hour + 1));
    for (const auto& client : hours[hour]) sessions.Add(client);
    clock.Release();
  }
  ASSERT_TRUE(clock.WaitForSleeps(hours.size() + 1));
  stop.Set();
  clock.Release();
  reporter.join();

  EXPECT_EQ(events.Events(),
            (std::vector<testing::RecordedEvent>{
                {4,
                 "Resolver: sessions not recorded in the last hour because their client has no "
                 "IPv4 address: 3 (the last from [fe80::1%12])"},
                {4,
                 "Resolver: sessions not recorded in the last hour because their client has no "
                 "IPv4 address: 1 (the last from 2001:db8::99)"}}));
  for (uint64_t ms : clock.Sleeps()) EXPECT_EQ(ms, 3600000u);
}

}  // namespace
}  // namespace lumisto
