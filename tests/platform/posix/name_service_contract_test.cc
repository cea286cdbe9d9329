// The name service contract on the system's resolver, answering from the
// contract's hosts table through nss_wrapper. Its tests run in a child with
// a network of its own (tests/fakes/posix/isolated_run.h): a name outside
// the table goes to the machine's name servers, which the child cannot
// reach. In the parent they skip, and PosixNameServiceUnderNssWrapper runs
// them in the child.
#include "tests/contracts/name_service_contract.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/posix/isolated_run.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto::testing {
namespace {

struct SystemNames {
  platform::NameService& names() { return *RealSystem().names; }
  bool Ready() { return Isolated(); }
};
INSTANTIATE_TYPED_TEST_SUITE_P(System, NameServiceContract, SystemNames);

TEST(PosixNameServiceUnderNssWrapper, KeepsTheContract) {
  if (Isolated()) GTEST_SKIP() << "the parent's test";
  TempDir dir;
  std::string hosts;
  for (const char* line : kContractHosts) hosts += std::string(line) + "\n";
  IsolatedRun run;
  run.filter = "System/NameServiceContract/*";
  run.scratch = dir.path();
  run.hostsFile = dir.Write("hosts", hosts);
  int status = RunIsolated(run);
  if (status == kNoIsolation) GTEST_SKIP() << "no private network namespace";
  EXPECT_EQ(status, 0) << "the contract failed under nss_wrapper (its output is above)";
}

}  // namespace
}  // namespace lumisto::testing
