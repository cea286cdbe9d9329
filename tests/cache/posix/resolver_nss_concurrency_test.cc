// The resolver pool through the system's resolver, pointed at a hosts file
// of the test's own by nss_wrapper, in a child with a network namespace of
// its own (tests/fakes/posix/isolated_run.h): names missing from the hosts
// file fall through to the machine's DNS servers, which the child reaches
// none of.
#include <gtest/gtest.h>

#include <string>

#include "tests/cache/resolver_workload.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/posix/isolated_run.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

using testing::StartedPool;
using testing::Workload;

TEST(ResolverPoolNssConcurrency, TenThreadsResolveThroughTheSystemResolver) {
  if (!testing::Isolated()) {
    testing::TempDir dir;
    std::string hosts;
    for (int i = 0; i < Workload::kResolvable; ++i) {
      uint32_t address = Workload::Address(i);
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
      hosts += std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
               "." + std::to_string(b[3]) + " " + Workload::Computer(i) + "\n";
    }
    testing::IsolatedRun run;
    run.filter = "ResolverPoolNssConcurrency.*";
    run.scratch = dir.path();
    run.hostsFile = dir.Write("hosts", hosts);
    const int status = testing::RunIsolated(run);
    if (status == testing::kNoIsolation) {
      GTEST_SKIP() << "no private network namespace: unresolvable names would reach DNS";
    }
    EXPECT_EQ(status, 0) << "the run under nss_wrapper failed (its output is above)";
    return;
  }

  testing::FakeClock clock;
  clock.SetRealSleepMs(1);
  platform::NameService& names = *testing::RealSystem().names;
  uint32_t probe = 0;
  // Also the first look-up, which nss_wrapper cannot make from several
  // threads at once before it has read its hosts file.
  ASSERT_TRUE(names.ResolveIpv4("ws0", &probe)) << "nss_wrapper is not in use";
  StartedPool pool(names, clock);
  ASSERT_TRUE(pool.Start());
  Workload::EnqueueAll(pool.queue);
  pool.queue.Close();
  pool.threads.JoinAll();
  Workload::Check(pool.logons);
  // Unresolvable computers leave no trace.
  EXPECT_EQ(pool.computers.CountForTest(), static_cast<size_t>(Workload::kResolvable));
  EXPECT_TRUE(pool.events.Events().empty());
}

}  // namespace
}  // namespace lumisto
