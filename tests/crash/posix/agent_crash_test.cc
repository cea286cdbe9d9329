// A crash of the agent itself: built with LUMISTO_TEST_FAULT_INJECTION, the
// agent makes one of its worker threads fault when LUMISTO_TEST_FAULT is set.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/crash/posix/child_process.h"
#include "tests/e2e/agent_process.h"

namespace lumisto {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The "MyExceptionHandler" event allocates inside the fault handler, by
// design: the thread sanitizer is told not to count that against the child.
[[maybe_unused]] std::string SanitizerOptions() {
  const char* options = std::getenv("TSAN_OPTIONS");
  std::string value = options != nullptr ? options : "";
  return "TSAN_OPTIONS=" + value + (value.empty() ? "" : ":") + "report_signal_unsafe=0";
}

TEST(AgentCrash, FaultInWorkerThreadLeavesReportAndFailureStatus) {
#ifndef LUMISTO_TEST_FAULT_INJECTION
  GTEST_SKIP() << "the agent was built without LUMISTO_TEST_FAULT_INJECTION";
#else
  fs::path dir = fs::path(::testing::TempDir()) / ("agent-crash-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "etc");
  {
    std::ofstream reg(dir / "lumisto.reg");
    reg << "InstallDir=" << dir.string() << "\nAgentPort=" << testing::FreeLoopbackPort()
        << "\nSleepOnBoot=0\n";
  }
  testing::ChildResult result =
      testing::RunChild({std::string(LUMISTO_BIN_DIR) + "/Lumisto"}, dir.string(),
                        {"LUMISTO_REGISTRY=" + (dir / "lumisto.reg").string(),
                         "LUMISTO_EVENTLOG=" + (dir / "events.log").string(),
                         "LUMISTO_TEST_FAULT=1", SanitizerOptions()},
                        (dir / "stdout").string());
  ASSERT_TRUE(result.finished);
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 128 + SIGSEGV);

  std::string report = ReadFile(dir / "Lumisto.elog");
  EXPECT_EQ(report.rfind("Unhandled ACCESS_VIOLATION exception (0xC0000005) in thread 0x", 0), 0u)
      << report;
  EXPECT_NE(report.find("\nException parameters: 0x0000000000000001 0x0000000000000000\n"),
            std::string::npos);
  EXPECT_NE(report.find("/Lumisto\n"), std::string::npos);
  EXPECT_NE(report.find("InjectedFault"), std::string::npos) << report;
  EXPECT_NE(report.find("End of the exception report\n\n"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "events.log").find("\tINFORMATION\tMyExceptionHandler\n"),
            std::string::npos);
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
#endif
}

}  // namespace
}  // namespace lumisto
