// The application event log: a source opened, one event of each type
// reported with its one string, the source closed. (Wine accepts events and
// keeps none, so what is checked is what the calls answer.)
#include "platform/win32/event_log.h"

#include <gtest/gtest.h>

#include "base/event_sink.h"

namespace lumisto {
namespace {

// Typed over the implementation, as the contracts of tests/contracts/ are,
// so that what holds for every EventLog can join them.
template <typename Implementation>
class Win32EventLogTest : public ::testing::Test {
 protected:
  Implementation log_;
};
using EventLogImplementations = ::testing::Types<platform::Win32EventLog>;
TYPED_TEST_SUITE(Win32EventLogTest, EventLogImplementations);

TYPED_TEST(Win32EventLogTest, EventsOfEveryTypeAreReported) {
  platform::EventSourceHandle source = this->log_.RegisterEventSource(nullptr, "KORVANE Lumisto");
  ASSERT_NE(source, 0u);
  for (uint16_t type : {kEventError, kEventWarning, kEventInformation}) {
    EXPECT_TRUE(this->log_.ReportEvent(source, type, 0, 0, "KORVANE Lumisto started succesfully."))
        << type;
  }
  EXPECT_TRUE(this->log_.ReportEvent(source, kEventWarning, 0, 0, nullptr));
  EXPECT_TRUE(this->log_.DeregisterEventSource(source));
}

TYPED_TEST(Win32EventLogTest, NoSourceNoEvent) {
  EXPECT_EQ(this->log_.RegisterEventSource(nullptr, nullptr), 0u);
  EXPECT_FALSE(this->log_.ReportEvent(0, kEventError, 0, 0, "lost"));
  EXPECT_FALSE(this->log_.DeregisterEventSource(0));
}

}  // namespace
}  // namespace lumisto
