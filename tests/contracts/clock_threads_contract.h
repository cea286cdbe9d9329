// What every platform::Clock and platform::ThreadStarter promise, as typed
// test suites. Implementations' tests instantiate them with harnesses:
//
//   struct ClockHarness { platform::Clock& clock(); };
//   struct ThreadsHarness {
//     platform::ThreadStarter& threads();
//     void Finish();  // cleans up after bodies that have ended
//   };
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"

namespace lumisto::testing {

template <typename Harness>
class ClockContract : public ::testing::Test {
 protected:
  Harness harness_;
};

TYPED_TEST_SUITE_P(ClockContract);

TYPED_TEST_P(ClockContract, SleepsMoveTheTimeOn) {
  platform::Clock& clock = this->harness_.clock();
  const uint32_t before = clock.Now();
  // Seconds since 1970, later than this code was written.
  EXPECT_GT(before, 1700000000u - 1);
  clock.SleepMs(0);
  clock.SleepMs(1100);
  EXPECT_GE(clock.Now() - before, 1u);
}

// The monotonic reading moves on with the time slept and never goes back.
TYPED_TEST_P(ClockContract, MonotonicReadingMovesWithSleepsOnly) {
  platform::Clock& clock = this->harness_.clock();
  const uint64_t before = clock.MonotonicMs();
  uint64_t last = before;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = clock.MonotonicMs();
    ASSERT_GE(now, last);
    last = now;
  }
  clock.SleepMs(250);
  // Windows' tick count moves in steps of 10 to 16 ms: the reading may lag
  // the sleep by one step.
  EXPECT_GE(clock.MonotonicMs() - before, 250u - 16u);
}

REGISTER_TYPED_TEST_SUITE_P(ClockContract, SleepsMoveTheTimeOn,
                            MonotonicReadingMovesWithSleepsOnly);

template <typename Harness>
class ThreadsContract : public ::testing::Test {
 protected:
  Harness harness_;
};

TYPED_TEST_SUITE_P(ThreadsContract);

TYPED_TEST_P(ThreadsContract, BodiesRunOnThreadsOfTheirOwn) {
  std::atomic<int> ran{0};
  std::atomic<bool> elsewhere{true};
  const std::thread::id caller = std::this_thread::get_id();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(this->harness_.threads().Start([&] {
      if (std::this_thread::get_id() == caller) elsewhere = false;
      ++ran;
    }));
  }
  // The last thing each body does is count itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ran.load() < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  this->harness_.Finish();
  EXPECT_EQ(ran.load(), 4);
  EXPECT_TRUE(elsewhere.load());
}

REGISTER_TYPED_TEST_SUITE_P(ThreadsContract, BodiesRunOnThreadsOfTheirOwn);

}  // namespace lumisto::testing
