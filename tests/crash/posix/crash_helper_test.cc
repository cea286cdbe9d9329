// The crash reporter in a real process: crash-helper faults on purpose and
// the report it leaves is read back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/crash/posix/child_process.h"

namespace lumisto {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The "MyExceptionHandler" event allocates inside the fault handler, by
// design: the thread sanitizer is told not to count that against the child.
std::string SanitizerOptions() {
  const char* options = std::getenv("TSAN_OPTIONS");
  std::string value = options != nullptr ? options : "";
  return "TSAN_OPTIONS=" + value + (value.empty() ? "" : ":") + "report_signal_unsafe=0";
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A report ends with an empty line.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

class CrashHelperTest : public ::testing::Test {
 protected:
  fs::path dir_;
  std::string helper_ = std::string(LUMISTO_BIN_DIR) + "/crash-helper";

  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("crash-helper-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  testing::ChildResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {helper_, "--install-dir", dir_.string()});
    return testing::RunChild(
        args, dir_.string(),
        {"LUMISTO_EVENTLOG=" + (dir_ / "events.log").string(), SanitizerOptions()},
        (dir_ / "stdout").string());
  }
  std::string Report() { return ReadFile(dir_ / "crash-helper.elog"); }
};

// Each fault leaves one whole report naming the fault, its module and the
// function that faulted, and ends the process with 128 + the signal.
TEST_F(CrashHelperTest, EachFaultLeavesAWholeReport) {
  struct Case {
    const char* scenario;
    int signal;
    const char* firstLine;   // up to " in thread"
    const char* parameters;  // the parameter line's start, or null for none
    const char* module;      // where the fault address lies
    const char* function;    // a frame of the call stack
  };
  const Case cases[] = {
      {"null", SIGSEGV, "Unhandled ACCESS_VIOLATION exception (0xC0000005)",
       "Exception parameters: 0x0000000000000001 0x0000000000000000", "crash-helper",
       "FaultNullDereference+"},
      {"readonly", SIGSEGV, "Unhandled ACCESS_VIOLATION exception (0xC0000005)",
       "Exception parameters: 0x0000000000000001 0x", "crash-helper", "FaultReadOnlyWrite+"},
      {"divide", SIGFPE, "Unhandled INT_DIVIDE_BY_ZERO exception (0xC0000094)", nullptr,
       "crash-helper", "FaultIntegerDivide+"},
      {"overflow", SIGSEGV, "Unhandled STACK_OVERFLOW exception (0xC00000FD)",
       "Exception parameters: 0x0000000000000001 0x", "crash-helper", "Recurse+"},
      {"abort", SIGABRT, "Unhandled UNKNOWN exception (0x00000006)", nullptr, "libc.so.6",
       "FaultAbort+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    fs::remove(dir_ / "crash-helper.elog");
    testing::ChildResult result = Run({c.scenario});
    ASSERT_TRUE(result.finished);
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(WEXITSTATUS(result.status), 128 + c.signal);

    std::vector<std::string> lines = Lines(Report());
    ASSERT_GE(lines.size(), 14u) << Report();
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(std::string("\\Q") + c.firstLine +
                                                  "\\E in thread 0x[0-9A-F]{8} of .*/crash-helper",
                                              std::regex::ECMAScript)) ||
        lines[0].rfind(std::string(c.firstLine) + " in thread 0x", 0) == 0)
        << lines[0];
    size_t at = 1;
    if (c.parameters != nullptr) {
      EXPECT_EQ(lines[at].rfind(c.parameters, 0), 0u) << lines[at];
      ++at;
    } else {
      EXPECT_EQ(lines[at].find("Exception parameters:"), std::string::npos);
    }
    EXPECT_TRUE(std::regex_match(
        lines[at], std::regex("Fault address: 0x[0-9A-F]{16} [0-9A-F]{2}:[0-9A-F]{8} .*/" +
                              std::string(c.module))))
        << lines[at];
    EXPECT_EQ(lines[at + 1], "");
    EXPECT_EQ(lines[at + 2], "Registers:");
    EXPECT_EQ(lines[at + 3].rfind("RAX:", 0), 0u);
    EXPECT_EQ(lines[at + 5].rfind("CS:0033 SS:002B DS:", 0), 0u) << lines[at + 5];
    EXPECT_EQ(lines[at + 9], "Call stack (libunwind):");
    EXPECT_NE(Report().find(std::string("  ") + c.function), std::string::npos) << Report();
    EXPECT_EQ(lines.back(), "End of the exception report");
    EXPECT_EQ(CountOf(Report(), "End of the exception report\n\n"), 1u);
  }
  std::string events = ReadFile(dir_ / "events.log");
  EXPECT_EQ(CountOf(events, "\tINFORMATION\tMyExceptionHandler\n"), 5u) << events;
}

TEST_F(CrashHelperTest, ReadOnlyWriteNamesTheAddressWritten) {
  Run({"readonly"});
  std::string out = ReadFile(dir_ / "stdout");  // "target 0x<address>"
  ASSERT_EQ(out.rfind("target 0x", 0), 0u) << out;
  std::string address = out.substr(9, 16);
  EXPECT_NE(Report().find("Exception parameters: 0x0000000000000001 0x" + address + "\n"),
            std::string::npos)
      << Report();
}

TEST_F(CrashHelperTest, TwoCrashesAppendTwoReports) {
  Run({"null"});
  Run({"divide"});
  std::string report = Report();
  EXPECT_EQ(CountOf(report, "Unhandled "), 2u);
  EXPECT_EQ(CountOf(report, "End of the exception report\n\n"), 2u);
  EXPECT_LT(report.find("ACCESS_VIOLATION"), report.find("INT_DIVIDE_BY_ZERO"));
}

TEST_F(CrashHelperTest, WithoutTheLibraryTheStackIsWalkedByFramePointers) {
  testing::ChildResult result = Run({"--direct", "null"});
  ASSERT_TRUE(WIFEXITED(result.status));
  std::string report = Report();
  EXPECT_NE(report.find("\nCall stack (direct):\n"
                        "Address           Frame             Logical addr  Module\n"),
            std::string::npos)
      << report;
  // The faulting function's frame and its caller's, both in the program.
  std::regex frame("[0-9A-F]{16}  [0-9A-F]{16}  [0-9A-F]{4}:[0-9A-F]{8} .*/crash-helper");
  size_t frames = 0;
  for (const std::string& line : Lines(report)) frames += std::regex_match(line, frame);
  EXPECT_GE(frames, 2u) << report;
  EXPECT_EQ(Lines(report).back(), "End of the exception report");
}

TEST_F(CrashHelperTest, HungEventDoesNotStopTheReport) {
  testing::ChildResult result = Run({"--event-deadline", "100", "event-hangs"});
  ASSERT_TRUE(result.finished);
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 128 + SIGSEGV);
  EXPECT_EQ(Lines(Report()).back(), "End of the exception report");
}

TEST_F(CrashHelperTest, EarlyNoteBeforeTheServiceMain) {
  testing::ChildResult result = Run({"early"});
  ASSERT_TRUE(result.finished);
  // Handed on to the default action (or to a sanitizer's own handler).
  EXPECT_TRUE(WIFSIGNALED(result.status) || WEXITSTATUS(result.status) != 0);
  std::vector<fs::path> notes;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    std::string name = entry.path().filename().string();
    if (std::regex_match(name, std::regex("korvane\\.[0-9]+\\.dbg"))) notes.push_back(entry.path());
  }
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(ReadFile(notes[0]), "Exception: ACCESS_VIOLATION\nBuffer:\n");
  EXPECT_FALSE(fs::exists(dir_ / "crash-helper.elog"));
}

// A second thread faults while the first is in the handler: one whole report
// is written, never two interleaved, and the process ends.
class CrashReportConcurrency : public CrashHelperTest {};

TEST_F(CrashReportConcurrency, SecondFaultWhileReporting) {
  testing::ChildResult result = Run({"two-threads"});
  ASSERT_TRUE(result.finished);
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 128 + SIGSEGV);
  std::string report = Report();
  EXPECT_EQ(CountOf(report, "Unhandled "), 1u) << report;
  EXPECT_EQ(CountOf(report, "End of the exception report\n\n"), 1u) << report;
  EXPECT_EQ(Lines(report).back(), "End of the exception report");
  std::string events = ReadFile(dir_ / "events.log");
  EXPECT_EQ(CountOf(events, "\tINFORMATION\tMyExceptionHandler\n"), 2u) << events;
}

}  // namespace
}  // namespace lumisto
