// Starting threads: the body runs on a thread of its own, after the hook.
#include "platform/win32/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace lumisto {
namespace {

// Typed over the implementation, as the contracts of tests/contracts/ are,
// so that what holds for every ThreadStarter can join them. `Make(hook)`
// builds the starter under test.
template <typename Implementation>
class Win32ThreadStarterTest : public ::testing::Test {
 protected:
  static Implementation Make(std::function<void()> hook = nullptr) {
    return Implementation(std::move(hook));
  }
};
using ThreadStarterImplementations = ::testing::Types<platform::Win32ThreadStarter>;
TYPED_TEST_SUITE(Win32ThreadStarterTest, ThreadStarterImplementations);

// What the started threads report to the test. Shared, so that a thread
// still leaving Set after the test has seen it set touches nothing freed.
struct Reports {
  std::mutex mu;
  std::vector<std::pair<const char*, std::thread::id>> steps;  // guarded by mu
  std::atomic<int> ran{0};
  platform::ManualResetEvent done;

  void Record(const char* step) {
    std::lock_guard<std::mutex> lock(mu);
    steps.emplace_back(step, std::this_thread::get_id());
  }
};

TYPED_TEST(Win32ThreadStarterTest, HookRunsFirstOnTheNewThread) {
  auto reports = std::make_shared<Reports>();
  auto threads = this->Make([reports] { reports->Record("hook"); });
  ASSERT_TRUE(threads.Start([reports] {
    reports->Record("body");
    reports->done.Set();
  }));
  ASSERT_TRUE(reports->done.WaitFor(10'000));
  std::lock_guard<std::mutex> lock(reports->mu);
  const auto& steps = reports->steps;
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_STREQ(steps[0].first, "hook");
  EXPECT_STREQ(steps[1].first, "body");
  EXPECT_EQ(steps[0].second, steps[1].second);
  EXPECT_NE(steps[1].second, std::this_thread::get_id());
}

TYPED_TEST(Win32ThreadStarterTest, EveryStartedThreadRunsAfterItsStarterIsGone) {
  // The agent starts some forty threads and never joins one.
  constexpr int kThreads = 64;
  auto reports = std::make_shared<Reports>();
  {
    auto threads = this->Make([reports] { reports->Record("hook"); });
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_TRUE(threads.Start([reports] {
        if (++reports->ran == kThreads) reports->done.Set();
      }));
    }
  }
  ASSERT_TRUE(reports->done.WaitFor(10'000));
  EXPECT_EQ(reports->ran.load(), kThreads);
  std::lock_guard<std::mutex> lock(reports->mu);
  EXPECT_EQ(reports->steps.size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace lumisto
