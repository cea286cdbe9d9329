// Logon times in the local time of the zone TZ names, summer time included.
#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace lumisto::platform {
namespace {

// Sets TZ for the test and puts back what was there.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    if (hadZone_) oldZone_ = old;
  }
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", oldZone_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void Use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string oldZone_;
};

TEST_F(ZoneTest, LocalTimeWithItsOffsetFromUtc) {
  struct Case {
    const char* zone;
    uint32_t seconds;
    const char* text;
  } cases[] = {
      {"UTC0", 0, "1970-01-01 00:00:00 +0000"},
      {"UTC0", 4294967295u, "2106-02-07 06:28:15 +0000"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1765686103, "2025-12-14 05:21:43 +0100"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1751000000, "2025-06-27 06:53:20 +0200"},
      {"EST5EDT,M3.2.0,M11.1.0", 1765686103, "2025-12-13 23:21:43 -0500"},
  };
  for (const Case& c : cases) {
    Use(c.zone);
    EXPECT_EQ(FormatLocalTime(c.seconds), c.text) << c.zone;
  }
}

}  // namespace
}  // namespace lumisto::platform
