// The resolver pool at full tilt: producers, ten resolvers, a purger and
// readers of the logon cache at once (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/cache/resolver_workload.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_name_service.h"

namespace lumisto {
namespace {

using testing::Ip;
using testing::Logons;
using testing::StartedPool;
using testing::Workload;

TEST(ResolverPoolConcurrency, ProducersResolversPurgerAndReadersAtOnce) {
  testing::FakeClock clock;
  clock.SetRealSleepMs(1);
  testing::FakeNameService names;
  for (int i = 0; i < Workload::kResolvable; ++i) {
    names.Set(Workload::Computer(i), {Workload::Address(i)});
  }
  StartedPool pool(names, clock);
  ASSERT_TRUE(pool.Start());

  std::atomic<bool> done{false};
  std::thread purger([&] {
    while (!done) {
      clock.Advance(600);  // entries age and get purged and resolved again
      pool.computers.Purge();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread reader([&] {
    while (!done) Logons(pool.logons);
  });
  std::thread second([&] {
    for (int r = 0; r < 2000; ++r) pool.queue.Enqueue("CORP\\u0-x", "ws0");
  });
  Workload::EnqueueAll(pool.queue);
  second.join();
  pool.queue.Close();
  pool.threads.JoinAll();  // each resolver ends once the queue is empty
  done = true;
  purger.join();
  reader.join();
  Workload::Check(pool.logons);
  EXPECT_TRUE(pool.events.Events().empty());
}

}  // namespace
}  // namespace lumisto
