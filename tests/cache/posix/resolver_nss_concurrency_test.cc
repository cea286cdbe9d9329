// The resolver pool through the system's resolver, pointed at a hosts file
// of the test's own by nss_wrapper, in a network namespace of its own.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cache/resolver_workload.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/temp_dir.h"

extern char** environ;

namespace lumisto {
namespace {

using testing::StartedPool;
using testing::Workload;

constexpr int kNoNamespace = 77;

// The same through the system's resolver, pointed at a hosts file of the
// test's own by nss_wrapper. The test runs itself again in a child process
// with the wrapper preloaded.
TEST(ResolverPoolNssConcurrency, TenThreadsResolveThroughTheSystemResolver) {
  if (std::getenv("NSS_WRAPPER_HOSTS") == nullptr) {
    testing::TempDir dir;
    std::string hosts;
    for (int i = 0; i < Workload::kResolvable; ++i) {
      uint32_t address = Workload::Address(i);
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
      hosts += std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
               "." + std::to_string(b[3]) + " " + Workload::Computer(i) + "\n";
    }
    std::string hostsPath = dir.Write("hosts", hosts);

    // ThreadSanitizer cannot follow nss_wrapper's own locking (the library
    // is not built for it): calls from that library, and its clean-up at
    // process exit, are not watched.
    std::string suppressions =
        dir.Write("tsan.supp", "called_from_lib:libnss_wrapper.so\nmutex:_dl_call_fini\n");
    std::vector<std::string> env;
    bool tsanOptions = false;
    for (char** e = environ; *e != nullptr; ++e) {
      env.emplace_back(*e);
      if (env.back().rfind("TSAN_OPTIONS=", 0) == 0) {
        env.back() += " suppressions=" + suppressions;
        tsanOptions = true;
      }
    }
    if (!tsanOptions) env.push_back("TSAN_OPTIONS=suppressions=" + suppressions);
    env.push_back("LD_PRELOAD=libnss_wrapper.so");
    env.push_back("NSS_WRAPPER_HOSTS=" + hostsPath);
    env.push_back("NSS_WRAPPER_MAX_HOSTENTS=4096");  // the default holds 100 names
    // The sanitizers cannot run libc loaded with RTLD_DEEPBIND.
    env.push_back("NSS_WRAPPER_DISABLE_DEEPBIND=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=ResolverPoolNssConcurrency.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Names missing from the hosts file fall through to the system's DNS
      // servers; in a network namespace of its own the child reaches none.
      if (::unshare(CLONE_NEWNET) != 0) ::_exit(kNoNamespace);
      ::execve(self.c_str(), argv, envp.data());
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) {
      GTEST_SKIP() << "no private network namespace: unresolvable names would reach DNS";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run under nss_wrapper failed (its output is above)";
    return;
  }

  testing::FakeClock clock;
  clock.SetRealSleepMs(1);
  platform::NameService& names = *testing::RealSystem().names;
  uint32_t probe = 0;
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
