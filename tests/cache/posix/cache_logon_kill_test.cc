#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "cache/cache_logon.h"
#include "tests/cache/address.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

using testing::Ip;

class CacheLogonKillTest : public ::testing::Test {
 protected:
  testing::FakeClock clock_{1113264000};
  testing::TempDir dir_;
  const std::string path_ = dir_.PathOf("mapping.dat");
};

// A process killed at any moment of a save leaves a file that loads and
// holds one save whole: every save of the child holds the same addresses,
// all stamped with that save's time.
TEST_F(CacheLogonKillTest, KillingASaverAtAnyMomentLeavesAWholeSave) {
  constexpr uint32_t kRecords = 3000;
  std::mt19937 random(::getpid());
  int killedAfterASave = 0;
  for (int round = 0; round < 25; ++round) {
    // The child tells the parent when its first save is on disk, so that
    // every round kills a saver that has saved at least once, however slow
    // the machine (a sanitizer build under load takes long for a save).
    int saved[2];
    ASSERT_EQ(::pipe(saved), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(saved[0]);
      testing::FakeClock clock;
      CCacheLogon cache(clock, *testing::RealSystem().files);
      std::mt19937 childRandom(round);
      for (uint32_t n = 1;; ++n) {
        clock.Set(1700000000 + n);
        for (uint32_t i = 0; i < kRecords; ++i) {
          // Account lengths vary, so that saves differ in size.
          std::string account = "CORP\\user" + std::to_string(childRandom() % 100000) +
                                std::string(childRandom() % 20, 'x');
          cache.Update(account.c_str(),
                       Ip(10, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 1));
        }
        if (!cache.Save(path_)) ::_exit(2);
        if (n == 1) {
          char one = 1;
          if (::write(saved[1], &one, 1) != 1) ::_exit(3);
          ::close(saved[1]);
        }
      }
    }
    ::close(saved[1]);
    char one = 0;
    ASSERT_EQ(::read(saved[0], &one, 1), 1) << "the saver ended before its first save";
    ::close(saved[0]);
    // Then kill it at a random moment of a later save.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver failed on its own";
    ++killedAfterASave;

    CCacheLogon cache(clock_, *testing::RealSystem().files);
    ASSERT_TRUE(cache.Load(path_)) << "round " << round;
    ASSERT_EQ(cache.CountForTest(), kRecords) << "round " << round;
    OwnedBytes all, newest;
    size_t allLength = 0, newestLength = 0;
    ASSERT_TRUE(cache.Serialize(0, false, &all, &allLength));
    uint32_t time =
        uint32_t{all[0]} << 24 | uint32_t{all[1]} << 16 | uint32_t{all[2]} << 8 | all[3];
    ASSERT_TRUE(cache.Serialize(time - 1, false, &newest, &newestLength));
    EXPECT_EQ(newestLength, allLength) << "round " << round << ": records of two saves";
  }
  EXPECT_EQ(killedAfterASave, 25);
}

}  // namespace
}  // namespace lumisto
