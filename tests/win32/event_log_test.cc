// The application event log: a source opened, one event of each type
// reported with its one string, the source closed. (Wine accepts events and
// keeps none, so what is checked is what the calls answer.)
#include "platform/win32/event_log.h"

#include <gtest/gtest.h>

#include "base/event_sink.h"

namespace lumisto {
namespace {

// Written as a contract of EventLog, run here on the Windows implementation.
template <typename Implementation>
class EventLogContract : public ::testing::Test {
 protected:
  Implementation log_;
};
using EventLogImplementations = ::testing::Types<platform::Win32EventLog>;
TYPED_TEST_SUITE(EventLogContract, EventLogImplementations);

TYPED_TEST(EventLogContract, EventsOfEveryTypeAreReported) {
  platform::EventSourceHandle source = this->log_.RegisterEventSource(nullptr, "KORVANE Lumisto");
  ASSERT_NE(source, 0u);
  for (uint16_t type : {kEventError, kEventWarning, kEventInformation}) {
    EXPECT_TRUE(this->log_.ReportEvent(source, type, 0, 0, "KORVANE Lumisto started succesfully."))
        << type;
  }
  EXPECT_TRUE(this->log_.ReportEvent(source, kEventWarning, 0, 0, nullptr));
  EXPECT_TRUE(this->log_.DeregisterEventSource(source));
}

TYPED_TEST(EventLogContract, NoSourceNoEvent) {
  EXPECT_EQ(this->log_.RegisterEventSource(nullptr, nullptr), 0u);
  EXPECT_FALSE(this->log_.ReportEvent(0, kEventError, 0, 0, "lost"));
  EXPECT_FALSE(this->log_.DeregisterEventSource(0));
}

}  // namespace
}  // namespace lumisto
