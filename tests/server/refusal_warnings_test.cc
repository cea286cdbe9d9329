#include "server/refusal_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto {
namespace {

// 10.0.x.y, first octet in the lowest byte.
uint32_t Address(int n) {
  return 10u | (static_cast<uint32_t>(n >> 8 & 0xFF) << 16) |
         (static_cast<uint32_t>(n & 0xFF) << 24);
}
std::string Refused(int n) { return "Connection refused from " + platform::FormatIPv4(Address(n)); }

TEST(RefusalWarnings, AtMostSixtyAMinuteThenOneCount) {
  testing::RecordingEventSink events;
  RefusalWarnings warnings(events);
  const uint32_t t0 = 1700000000;
  for (int n = 0; n < 1000; ++n) warnings.Refused(Address(n), t0);
  // Addresses warned about are not warned again within their minute.
  for (int n = 0; n < 60; ++n) warnings.Refused(Address(n), t0 + 59);
  std::vector<std::string> expected;
  for (int n = 0; n < 60; ++n) expected.push_back(Refused(n));
  EXPECT_EQ(events.Texts(), expected);
  for (const auto& e : events.Events()) EXPECT_EQ(e.type, kEventWarning);
  EXPECT_EQ(warnings.SecondsToSummary(t0 + 59), 1);

  // A minute after the first uncounted refusal, their number; the minute of
  // the first warnings is over, so a new address is warned about again.
  warnings.Refused(Address(5000), t0 + 60);
  expected.push_back("Connection refused from 940 more addresses in the last minute");
  expected.push_back(Refused(5000));
  EXPECT_EQ(events.Texts(), expected);
  EXPECT_EQ(warnings.SecondsToSummary(t0 + 60), -1);
  // An address warned about a minute ago is warned about again.
  warnings.Refused(Address(0), t0 + 60);
  expected.push_back(Refused(0));
  EXPECT_EQ(events.Texts(), expected);
}

TEST(RefusalWarnings, SummaryIsWrittenOnTimeWithoutAnotherRefusal) {
  testing::RecordingEventSink events;
  RefusalWarnings warnings(events);
  const uint32_t t0 = 1700000000;
  for (int n = 0; n < 61; ++n) warnings.Refused(Address(n), t0 + 10);
  // The same unwarned address refused again counts once.
  warnings.Refused(Address(60), t0 + 20);
  EXPECT_EQ(warnings.SecondsToSummary(t0 + 20), 50);
  warnings.WriteSummaryIfDue(t0 + 69);
  EXPECT_EQ(events.Texts().size(), 60u);
  warnings.WriteSummaryIfDue(t0 + 70);
  ASSERT_EQ(events.Texts().size(), 61u);
  EXPECT_EQ(events.Texts().back(), "Connection refused from 1 more addresses in the last minute");
  warnings.WriteSummaryIfDue(t0 + 200);
  EXPECT_EQ(events.Texts().size(), 61u);
}

}  // namespace
}  // namespace lumisto
