#include "cache/cache_logon_saver.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/cache/address.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_file_system.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto {
namespace {

class CacheLogonSaverTest : public ::testing::Test {
 protected:
  testing::FakeClock clock_;
  testing::FakeFileSystem files_;
  testing::RecordingEventSink events_;
  CCacheLogon cache_{clock_, files_};
  platform::ManualResetEvent stop_;

  // Runs the thread on the calling thread with these intervals; the call
  // after the last one stops it.
  void Run(std::vector<int32_t> intervals, const std::string& path) {
    stop_.Reset();
    size_t calls = 0;
    CacheLogonSaver saver{cache_,
                          clock_,
                          events_,
                          [&] {
                            if (calls == intervals.size()) stop_.Set();
                            return calls < intervals.size() ? intervals[calls++] : 1;
                          },
                          path,
                          &stop_};
    ConsolidateCacheLogonThread(saver);
  }
};

TEST_F(CacheLogonSaverTest, SavesAfterEachIntervalReadAgainEachTime) {
  ASSERT_TRUE(cache_.Update("D\\bob", testing::Ip(10, 0, 0, 2)));
  Run({30, 600, 3600}, "/i/etc/mapping.dat");
  EXPECT_EQ(clock_.Sleeps(), (std::vector<uint64_t>{30000, 600000, 3600000, 1000}));
  EXPECT_EQ(files_.Replacements(), 3);
  EXPECT_EQ(files_.Get("/i/etc/mapping.dat").size(), 14u);
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(CacheLogonSaverTest, AFailedSaveIsReportedEachTimeAndTheThreadGoesOn) {
  files_.failReplacements = true;
  Run({30, 30}, "/i/etc/mapping.dat");
  Run({30}, "");  // a path too long to be built
  EXPECT_EQ(events_.Events(), (std::vector<testing::RecordedEvent>(
                                  3, {1, "Unable to save to disk cache logon (mapping.dat)"})));
}

}  // namespace
}  // namespace lumisto
