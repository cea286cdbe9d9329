// The Windows clock: its time agrees with the C library's, its sleeps last
// at least as long as asked, and long waits never reach Sleep's INFINITE.
#include "platform/win32/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <vector>

namespace lumisto {
namespace {

// Typed over the implementation, as the contracts of tests/contracts/ are,
// so that what holds for every Clock can join them.
template <typename Implementation>
class Win32ClockTest : public ::testing::Test {
 protected:
  Implementation clock_;
};
using ClockImplementations = ::testing::Types<platform::Win32Clock>;
TYPED_TEST_SUITE(Win32ClockTest, ClockImplementations);

TYPED_TEST(Win32ClockTest, NowIsSecondsSince1970) {
  // Read between two readings of the C library's clock, which counts from
  // 1970 too: an epoch off by the 369 years between 1601 and 1970, or ticks
  // taken for seconds, lands far outside.
  uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  uint32_t now = this->clock_.Now();
  uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_GE(now + 1, before);
  EXPECT_LE(now, after + 1);
}

TYPED_TEST(Win32ClockTest, SleepLastsAtLeastTheTimeAsked) {
  this->clock_.SleepMs(0);
  auto start = std::chrono::steady_clock::now();
  this->clock_.SleepMs(120);
  auto slept = std::chrono::steady_clock::now() - start;
  // The system timer ticks every 15.6 ms at worst; a sleep may end up to a
  // tick early by the steady clock's reading.
  EXPECT_GE(slept, std::chrono::milliseconds(120 - 16));
}

TEST(SleepInPieces, ShortWaitsAreOnePiece) {
  const uint32_t day = 86'400'000;
  const struct {
    uint64_t ms;
    std::vector<uint32_t> pieces;
  } cases[] = {{0, {}}, {1, {1}}, {day, {day}}, {day + 1, {day, 1}}};
  for (const auto& c : cases) {
    std::vector<uint32_t> pieces;
    platform::SleepInPieces(c.ms, [&](uint32_t piece) { pieces.push_back(piece); });
    EXPECT_EQ(pieces, c.pieces) << c.ms;
  }
}

TEST(SleepInPieces, LongWaitsNeverReachInfiniteAndLoseNothing) {
  // 0xFFFFFFFF is INFINITE, which Sleep never ends; past 32 bits a cut
  // would lose whole multiples of 49.7 days.
  for (uint64_t ms : {0xFFFFFFFEull, 0xFFFFFFFFull, (1ull << 32) + 5, 1ull << 40}) {
    uint64_t total = 0;
    bool belowInfinite = true;
    platform::SleepInPieces(ms, [&](uint32_t piece) {
      total += piece;
      belowInfinite = belowInfinite && piece != 0 && piece < 0xFFFFFFFFu;
    });
    EXPECT_EQ(total, ms);
    EXPECT_TRUE(belowInfinite) << ms;
  }
}

}  // namespace
}  // namespace lumisto
