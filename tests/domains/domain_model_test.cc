#include <atomic>
#include <chrono>
#include <thread>

#include "domains/domain_controller.h"
#include "domains/domains_list.h"
#include "tests/domains/domains_fixture.h"

namespace lumisto {
namespace {

using testing::Queued;

class DomainModelTest : public testing::DomainsFixture {};

TEST_F(DomainModelTest, AddingAndFinding) {
  EXPECT_TRUE(list_.AddController("CORP", "DC1", true));
  EXPECT_TRUE(list_.AddController("CORP", "DC2", false));
  // A repeated name is refused; the first controller keeps its flag.
  EXPECT_FALSE(list_.AddController("CORP", "DC1", false));
  // Names compare exactly: other letter case, other domain, other controller.
  EXPECT_TRUE(list_.AddController("corp", "DC1", true));
  EXPECT_TRUE(list_.AddController("LAB", "DC1", false));
  EXPECT_TRUE(list_.AddController("CORP", "dc1", true));
  EXPECT_EQ(Summary(), "CORP:DC1+,DC2-,dc1+;corp:DC1+;LAB:DC1-");

  CDomain* corp = list_.FindDomain("CORP");
  ASSERT_NE(corp, nullptr);
  EXPECT_EQ(list_.FindDomain("Corp"), nullptr);
  EXPECT_EQ(corp->Controller(0)->DomainName(), "CORP");
  EXPECT_EQ(list_.FindDomain("LAB")->Controller(0)->DomainName(), "LAB");
  EXPECT_EQ(corp->Controller(3), nullptr);
  EXPECT_FALSE(corp->Controller(0)->ConnectionLost());

  // DCQInterval 0: no thread, no error line.
  EXPECT_EQ(threads_.Attempts(), 0);
  EXPECT_EQ(err_.str(), "");

  list_.StopAll();
  EXPECT_EQ(Summary(), "CORP:DC1-,DC2-,dc1-;corp:DC1-;LAB:DC1-");
  RecursiveMutexLock lock(&list_.Lock());
  list_.Clear();
  EXPECT_EQ(Summary(), "");
}

TEST_F(DomainModelTest, ControllersThatStartNoThreadAreReportedOnTheErrorStream) {
  SetDCQInterval(5);
  threads_.FailFrom(2);
  EXPECT_TRUE(list_.AddController("CORP", "DC1", true));   // polls
  EXPECT_TRUE(list_.AddController("CORP", "DC2", false));  // not monitored
  EXPECT_TRUE(list_.AddController("LAB", "DC3", true));    // thread creation fails
  EXPECT_EQ(err_.str(),
            "CDomain::AddController CORP cannot StartDomainControllerThread\n"
            "CDomain::AddController LAB cannot StartDomainControllerThread\n");
  EXPECT_EQ(threads_.Started(), 1);
  EXPECT_EQ(Summary(), "CORP:DC1+,DC2-;LAB:DC3+");
  RecursiveMutexLock lock(&list_.Lock());
  EXPECT_TRUE(list_.FindDomain("CORP")->Controller(0)->HasThread());
  EXPECT_FALSE(list_.FindDomain("LAB")->Controller(0)->HasThread());
  // A controller with a thread starts no second one.
  EXPECT_FALSE(list_.FindDomain("CORP")->Controller(0)->StartDomainControllerThread());
}

TEST_F(DomainModelTest, TheFirstPollComesOneFullPeriodAfterTheStart) {
  SetDCQInterval(7);
  SetNetwork({Controller("DC1", "CORP", {{"alice", "PC1"}})});
  const uint32_t start = clock_.Now();
  std::atomic<uint32_t> polledAt{0};
  std::shared_ptr<CDomainController> dc;
  services_.enqueue = [&](const char*, const char*) {
    polledAt = clock_.Now();
    dc->SetMonitor(false);  // one poll is enough
  };
  dc = std::make_shared<CDomainController>(services_, "DC1", true, "CORP");
  ASSERT_TRUE(dc->StartDomainControllerThread());
  threads_.JoinAll();
  EXPECT_EQ(polledAt, start + 7);
  EXPECT_EQ(clock_.Sleeps(), std::vector<uint64_t>{7000});
}

TEST_F(DomainModelTest, StoppedThreadsEndWithoutAnotherPoll) {
  SetDCQInterval(5);
  SetNetwork({Controller("DC1", "CORP"), Controller("DC2", "CORP")});
  clock_.SetRealSleepMs(1);
  list_.AddController("CORP", "DC1", true);
  list_.AddController("CORP", "DC2", true);
  ASSERT_TRUE(Eventually([&] { return net_.SessionCalls() >= 4; }));
  list_.StopAll();
  threads_.JoinAll();
  int calls = net_.SessionCalls();
  // Nothing polls any more.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(net_.SessionCalls(), calls);
}

// Controllers released while their threads run: the threads keep them
// alive, see them stopped, and end. Under AddressSanitizer and
// ThreadSanitizer this shows that no thread touches a released controller.
using DomainModelConcurrency = DomainModelTest;
TEST_F(DomainModelConcurrency, ClearingTheListEndsThePollingThreads) {
  SetDCQInterval(5);
  std::vector<netapi::SimulatedController> dcs;
  for (int i = 0; i < 8; ++i)
    dcs.push_back(
        Controller("DC" + std::string(1, static_cast<char>('0' + i)), "CORP", {{"u", "W"}}));
  SetNetwork(dcs);
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 8; ++i) list_.AddController("CORP", "DC" + std::to_string(i), true);
    {
      RecursiveMutexLock lock(&list_.Lock());
      list_.Clear();
    }
    threads_.JoinAll();
  }
  EXPECT_EQ(threads_.Attempts(), 160);
}

}  // namespace
}  // namespace lumisto
