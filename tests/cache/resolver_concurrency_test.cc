// The resolver pool at full tilt: producers, ten resolvers, a purger and
// readers of the logon cache at once (run under ThreadSanitizer too).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cache/resolver_queue.h"
#include "platform/name_service.h"
#include "tests/cache/address.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_name_service.h"
#include "tests/fakes/fake_thread_starter.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"
#include "tests/fakes/temp_dir.h"

extern char** environ;

namespace lumisto {
namespace {

using testing::Ip;

// The logon cache's records as address -> account.
std::map<uint32_t, std::string> Logons(CCacheLogon& logons) {
  OwnedBytes block;
  size_t length = 0;
  EXPECT_TRUE(logons.Serialize(0, false, &block, &length));
  std::map<uint32_t, std::string> found;
  const char* at = reinterpret_cast<const char*>(block.get()) + 4;
  const char* end = reinterpret_cast<const char*>(block.get()) + length;
  while (at < end) {
    const char* plus = static_cast<const char*>(std::memchr(at, '+', end - at));
    if (plus == nullptr || end - plus < 5) {
      ADD_FAILURE() << "malformed block";
      break;
    }
    uint32_t address;
    std::memcpy(&address, plus + 1, 4);
    found[address] = std::string(at, plus);
    at = plus + 5;
  }
  return found;
}

// 10,000 records across 500 computers, 400 of which resolve. Each
// computer's records name accounts of its own, so whichever resolver
// finishes last, the account found at an address must be one of them.
struct Workload {
  static constexpr int kComputers = 500;
  static constexpr int kResolvable = 400;
  static constexpr int kRecords = 10000;
  static std::string Computer(int i) { return "ws" + std::to_string(i); }
  static uint32_t Address(int i) {
    return Ip(127, 1, static_cast<uint8_t>(i / 250), static_cast<uint8_t>(i % 250 + 1));
  }
  static std::string Account(int record) {
    return "CORP\\u" + std::to_string(record % kComputers) + "-" + std::to_string(record);
  }

  static void EnqueueAll(CResolverQueue& queue) {
    for (int r = 0; r < kRecords; ++r) {
      queue.Enqueue(Account(r).c_str(), Computer(r % kComputers).c_str());
    }
  }

  static void Check(CCacheLogon& logons) {
    auto found = Logons(logons);
    EXPECT_EQ(found.size(), static_cast<size_t>(kResolvable));
    for (int i = 0; i < kResolvable; ++i) {
      auto it = found.find(Address(i));
      ASSERT_NE(it, found.end()) << Computer(i);
      EXPECT_EQ(it->second.rfind("CORP\\u" + std::to_string(i) + "-", 0), 0u) << it->second;
    }
  }
};

// The resolver pool over `names` and the caches it fills, started on
// threads the test joins: each resolver ends once `stop` is set and the
// queue is empty.
struct StartedPool {
  StartedPool(platform::NameService& names, platform::Clock& clock)
      : queue(clock), computers(&names, clock), logons(clock, *testing::RealSystem().files) {
    computers.SetLifetime(3600);
  }
  bool Start() { return StartResolverPool({queue, computers, logons, &stop}, threads, events); }

  testing::FakeThreadStarter threads;
  testing::RecordingEventSink events;
  CResolverQueue queue;
  CCacheComputerIp computers;
  CCacheLogon logons;
  platform::ManualResetEvent stop;
};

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
  pool.stop.Set();
  pool.threads.JoinAll();  // each resolver ends once the queue is empty
  done = true;
  purger.join();
  reader.join();
  Workload::Check(pool.logons);
  EXPECT_TRUE(pool.events.Events().empty());
}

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
  pool.stop.Set();
  pool.threads.JoinAll();
  Workload::Check(pool.logons);
  // Unresolvable computers leave no trace.
  EXPECT_EQ(pool.computers.CountForTest(), static_cast<size_t>(Workload::kResolvable));
  EXPECT_TRUE(pool.events.Events().empty());
}

}  // namespace
}  // namespace lumisto
