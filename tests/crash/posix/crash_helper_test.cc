// The crash report contract (tests/crash/crash_helper_contract.h) on POSIX
// systems: a fault is a signal, the process ends with 128 + the signal, the
// stack is walked with libunwind, and the events go to the event file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/crash/crash_helper_contract.h"
#include "tests/crash/posix/child_process.h"

namespace lumisto {
namespace {

using testing::CrashEnded;
using testing::CrashFault;

// The "MyExceptionHandler" event allocates inside the fault handler, by
// design: the thread sanitizer is told not to count that against the child.
std::string SanitizerOptions() {
  const char* options = std::getenv("TSAN_OPTIONS");
  std::string value = options != nullptr ? options : "";
  return "TSAN_OPTIONS=" + value + (value.empty() ? "" : ":") + "report_signal_unsafe=0";
}

int SignalOf(uint32_t code) {
  switch (code) {
    case 0xC0000094:
      return SIGFPE;
    case 0x00000006:
      return SIGABRT;
    default:  // access violations and stack overflows
      return SIGSEGV;
  }
}

struct PosixCrashHarness {
  std::string Helper() { return std::string(LUMISTO_BIN_DIR) + "/crash-helper"; }
  std::string ProgramPattern() { return ".*/crash-helper"; }

  CrashEnded Run(const std::string& folder, const std::vector<std::string>& args,
                 bool withInstallDir) {
    std::vector<std::string> argv = {Helper()};
    if (withInstallDir) argv.insert(argv.end(), {"--install-dir", folder});
    argv.insert(argv.end(), args.begin(), args.end());
    testing::ChildResult result = testing::RunChild(
        argv, folder, {"LUMISTO_EVENTLOG=" + folder + "/events.log", SanitizerOptions()},
        folder + "/stdout");
    return {result.finished, static_cast<uint32_t>(result.status)};
  }
  bool Supports(const CrashFault&) { return true; }
  // The handler ends the process with 128 + the signal.
  bool EndedBy(const CrashEnded& ended, const CrashFault& fault) {
    int status = static_cast<int>(ended.value);
    return WIFEXITED(status) && WEXITSTATUS(status) == 128 + SignalOf(fault.code);
  }
  // Handed on to the default action (or to a sanitizer's own handler).
  bool EndedEarly(const CrashEnded& ended) {
    int status = static_cast<int>(ended.value);
    return WIFSIGNALED(status) || WEXITSTATUS(status) != 0;
  }
  std::string FaultAddressPattern(const CrashFault& fault) {
    return "Fault address: 0x[0-9A-F]{16} [0-9A-F]{2}:[0-9A-F]{8} .*/" +
           testing::Literal(fault.module);
  }
  std::vector<std::string> AfterFaultAddress(const std::string&) { return {}; }
  std::vector<std::string> StackHeading() { return {"Call stack (libunwind):"}; }
  void CheckRecords(const std::string&, const CrashFault&, const std::string&) {}
  void CheckNoLibraryRecords(const std::string&) {}
  int HandlerEvents(const std::string& folder) {
    return static_cast<int>(testing::CountOf(testing::ReadWholeFile(folder + "/events.log"),
                                             "\tINFORMATION\tMyExceptionHandler\n"));
  }
};

}  // namespace
}  // namespace lumisto

namespace lumisto::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, CrashHelperContract, PosixCrashHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(PosixConcurrency, CrashReportConcurrency, PosixCrashHarness);
}  // namespace lumisto::testing
