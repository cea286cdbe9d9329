// Session clients in every form a controller writes them, resolved through
// the system's resolver: nss_wrapper answers from a hosts file holding IPv4
// and IPv6 addresses for the same names, in a child with a network of its
// own (a name outside the file would otherwise reach the machine's name
// servers).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cache/cache_computer_ip.h"
#include "cache/resolver_queue.h"
#include "tests/cache/address.h"
#include "tests/cache/resolver_workload.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_thread_starter.h"
#include "tests/fakes/posix/isolated_run.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

using testing::Ip;

constexpr const char* kHosts =
    "10.1.2.20 ws20.corp.test ws20\n"
    "2001:db8::20 ws20.corp.test ws20\n"
    "10.1.2.21 ws21.corp.test ws21\n"
    "fe80::21 ws21.corp.test\n"
    "10.1.2.22 ws22.corp.test ws22\n"
    "2001:db8::30 v6only.corp.test v6only\n";

// The system's resolver, counting the questions it is asked.
class CountingNames : public platform::NameService {
 public:
  bool ResolveIpv4(const char* name, uint32_t* address) override {
    MutexLock lock(&mu_);
    ++forward_[name];
    return names_.ResolveIpv4(name, address);
  }
  bool ReverseLookupIpv6(const platform::Ipv6Address& address, std::string* name) override {
    MutexLock lock(&mu_);
    ++reverse_[platform::FormatIPv6(address)];
    return names_.ReverseLookupIpv6(address, name);
  }
  int GetHostName(char* name, int nameLength) override {
    return names_.GetHostName(name, nameLength);
  }
  std::map<std::string, int> Forward() {
    MutexLock lock(&mu_);
    return forward_;
  }
  std::map<std::string, int> Reverse() {
    MutexLock lock(&mu_);
    return reverse_;
  }

 private:
  platform::NameService& names_ = *testing::RealSystem().names;
  Mutex mu_;
  std::map<std::string, int> forward_ GUARDED_BY(mu_);
  std::map<std::string, int> reverse_ GUARDED_BY(mu_);
};

// Runs the test `test` again in the isolated child, and checks it passed
// there.
void RunInChild(const char* test) {
  testing::TempDir dir;
  testing::IsolatedRun run;
  run.filter = std::string("ClientFormsNss.") + test;
  run.scratch = dir.path();
  run.hostsFile = dir.Write("hosts", kHosts);
  const int status = testing::RunIsolated(run);
  if (status == testing::kNoIsolation) {
    GTEST_SKIP() << "no private network namespace: unknown names would reach DNS";
  }
  EXPECT_EQ(status, 0) << "the run under nss_wrapper failed (its output is above)";
}

// Each form gives the right IPv4 address, and each address and name is
// asked about once whatever the form.
TEST(ClientFormsNss, EachFormMapsToItsComputersIpv4AddressAskedOnce) {
  if (!testing::Isolated()) return RunInChild("EachFormMapsToItsComputersIpv4AddressAskedOnce");
  const uint32_t kNone = 0xDEADBEEF;
  const std::pair<const char*, uint32_t> cases[] = {
      {"2001:db8::20", Ip(10, 1, 2, 20)},
      {"[2001:db8::20]", Ip(10, 1, 2, 20)},
      {"\\\\2001:db8:0:0::20", Ip(10, 1, 2, 20)},
      {"fe80::21%12", Ip(10, 1, 2, 21)},
      {"[fe80::21%4]", Ip(10, 1, 2, 21)},
      {"::ffff:10.1.2.40", Ip(10, 1, 2, 40)},
      {"10.1.2.41", Ip(10, 1, 2, 41)},
      {"ws22", Ip(10, 1, 2, 22)},
      {"\\\\WS22", Ip(10, 1, 2, 22)},
      {"2001:db8::99", kNone},      // an address with no name
      {"2001:db8::30", kNone},      // a name with no IPv4 address
      {"v6only.corp.test", kNone},  // the same name, named directly
  };
  testing::FakeClock clock;
  CountingNames names;
  CCacheComputerIp computers(&names, clock);
  computers.SetLifetime(3600);
  for (int round = 0; round < 2; ++round) {
    for (const auto& [client, expected] : cases) {
      uint32_t address = kNone;
      computers.Resolve(client, &address);
      EXPECT_EQ(address, expected) << client << " round " << round;
    }
  }
  EXPECT_EQ(names.Reverse(),
            (std::map<std::string, int>{
                {"2001:db8::20", 1}, {"fe80::21", 1}, {"2001:db8::99", 1}, {"2001:db8::30", 1}}));
  // A name that does not resolve is asked about at each session.
  EXPECT_EQ(
      names.Forward(),
      (std::map<std::string, int>{
          {"ws20.corp.test", 1}, {"ws21.corp.test", 1}, {"ws22", 1}, {"v6only.corp.test", 3}}));
}

// Through the resolver pool: sessions become logons at their clients' IPv4
// addresses; those whose client has none are not recorded, only counted.
TEST(ClientFormsNss, SessionsWithoutAnIpv4AddressRecordNothing) {
  if (!testing::Isolated()) return RunInChild("SessionsWithoutAnIpv4AddressRecordNothing");
  CountingNames names;
  // nss_wrapper reads its hosts file at its first look-up, which is not
  // safe to make from several threads at once.
  uint32_t probe;
  ASSERT_TRUE(names.ResolveIpv4("ws20", &probe)) << "nss_wrapper is not in use";

  testing::FakeClock clock;
  testing::FakeThreadStarter threads;
  testing::RecordingEventSink events;
  CResolverQueue queue;
  CCacheComputerIp computers(&names, clock);
  CCacheLogon logons(clock, *testing::RealSystem().files);
  UnmappedSessions unmapped;
  ASSERT_TRUE(StartResolverPool({queue, computers, logons, &unmapped}, threads, events));
  const std::pair<const char*, const char*> sessions[] = {
      {"CORP\\\\alice", "2001:db8::20"},     {"CORP\\\\bob", "[fe80::21%12]"},
      {"CORP\\\\carol", "::ffff:10.1.2.40"}, {"CORP\\\\dave", "\\\\\\\\ws22"},
      {"CORP\\\\erin", "2001:db8::99"},      {"CORP\\\\frank", "2001:db8::30"},
      {"CORP\\\\grace", "v6only"},
  };
  for (const auto& [account, client] : sessions) queue.Enqueue(account, client);
  queue.Close();
  threads.JoinAll();

  EXPECT_EQ(testing::Logons(logons),
            (std::map<uint32_t, std::string>{{Ip(10, 1, 2, 20), "CORP\\\\alice"},
                                             {Ip(10, 1, 2, 21), "CORP\\\\bob"},
                                             {Ip(10, 1, 2, 40), "CORP\\\\carol"},
                                             {Ip(10, 1, 2, 22), "CORP\\\\dave"}}));
  EXPECT_EQ(unmapped.Take().count, 3u);
}

}  // namespace
}  // namespace lumisto
