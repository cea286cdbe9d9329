// The crash reporter in a real process, the same cases on every system:
// crash-helper faults on purpose and the report it leaves is read back.
//
// Each system's test (tests/crash/<system>/crash_helper_test.cc)
// instantiates the suite with a harness that runs the program and says what
// the system makes differently:
//
//   struct Harness {
//     // The program's path, and a pattern its name matches in a report.
//     std::string Helper();
//     std::string ProgramPattern();
//     // Runs the helper in `folder` (its output to the file "stdout" there).
//     Ended Run(const std::string& folder, const std::vector<std::string>& args,
//               bool withInstallDir);
//     // Whether this system can fault this way (a stack overflow, abort).
//     bool Supports(const Fault& fault);
//     // Whether `ended` is the end of a process that `fault` ended, once
//     // reported; and of one that faulted before the handler was there.
//     bool EndedBy(const Ended& ended, const Fault& fault);
//     bool EndedEarly(const Ended& ended);
//     // The report's fault address line, as a pattern.
//     std::string FaultAddressPattern(const Fault& fault);
//     // The lines the system writes after it (a minidump's), and the call
//     // stack's heading lines with the library it walks with.
//     std::vector<std::string> AfterFaultAddress(const std::string& folder);
//     std::vector<std::string> StackHeading();
//     // Checks of what else the system leaves (a minidump of the fault of
//     // thread `thread`, hexadecimal as the report writes it; none after a
//     // walk without the library).
//     void CheckRecords(const std::string& folder, const Fault& fault, const std::string& thread);
//     void CheckNoLibraryRecords(const std::string& folder);
//     // How many "MyExceptionHandler" events the folder's event file holds,
//     // or -1 where the system's event log cannot be read back.
//     int HandlerEvents(const std::string& folder);
//   };
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace lumisto::testing {

// How the helper ended; what the values mean is the harness's.
struct CrashEnded {
  bool finished = false;  // false: it did not end in time and was ended
  uint32_t value = 0;
};

// A fault the helper makes on purpose.
struct CrashFault {
  const char* scenario;    // crash-helper's argument
  uint32_t code;           // the exception code the report names
  const char* firstLine;   // up to " in thread"
  const char* parameters;  // the parameter line's start, or null for none
  const char* module;      // where the fault address lies (POSIX: a file name)
  const char* function;    // a frame of the call stack
};

inline const std::vector<CrashFault>& CrashFaults() {
  static const std::vector<CrashFault> faults = {
      {"null", 0xC0000005, "Unhandled ACCESS_VIOLATION exception (0xC0000005)",
       "Exception parameters: 0x0000000000000001 0x0000000000000000", "crash-helper",
       "FaultNullDereference+"},
      {"readonly", 0xC0000005, "Unhandled ACCESS_VIOLATION exception (0xC0000005)",
       "Exception parameters: 0x0000000000000001 0x", "crash-helper", "FaultReadOnlyWrite+"},
      {"divide", 0xC0000094, "Unhandled INT_DIVIDE_BY_ZERO exception (0xC0000094)", nullptr,
       "crash-helper", "FaultIntegerDivide+"},
      {"overflow", 0xC00000FD, "Unhandled STACK_OVERFLOW exception (0xC00000FD)",
       "Exception parameters: 0x0000000000000001 0x", "crash-helper", "Recurse+"},
      {"abort", 0x00000006, "Unhandled UNKNOWN exception (0x00000006)", nullptr, "libc.so.6",
       "FaultAbort+"},
  };
  return faults;
}

inline const CrashFault& CrashFaultOf(const std::string& scenario) {
  for (const CrashFault& f : CrashFaults())
    if (scenario == f.scenario) return f;
  return CrashFaults().front();
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// A report's lines; it ends with an empty line, left out.
inline std::vector<std::string> ReportLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Text as a regular expression matches it literally.
inline std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

template <typename Harness>
class CrashHelperContract : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("crash-helper-" + std::to_string(std::random_device{}()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  // A fault handed on to the system's own handling may leave the system's
  // debugger holding the helper's output file for a while: what cannot be
  // removed stays for the system's clean-up of temporary files.
  void TearDown() override {
    std::error_code ignored;
    if (!this->HasFailure()) std::filesystem::remove_all(dir_, ignored);
  }

  CrashEnded Run(const std::vector<std::string>& args, bool withInstallDir = true) {
    return harness_.Run(dir_.string(), args, withInstallDir);
  }
  std::string Report() { return ReadWholeFile(dir_ / "crash-helper.elog"); }

  Harness harness_;
  std::filesystem::path dir_;
};

TYPED_TEST_SUITE_P(CrashHelperContract);

// Each fault leaves one whole report naming the fault, where it lies and the
// function that faulted, and the process ends as that fault ends it.
TYPED_TEST_P(CrashHelperContract, EachFaultLeavesAWholeReport) {
  auto& harness = this->harness_;
  int faults = 0;
  for (const CrashFault& c : CrashFaults()) {
    if (!harness.Supports(c)) continue;
    SCOPED_TRACE(c.scenario);
    ++faults;
    std::filesystem::remove(this->dir_ / "crash-helper.elog");
    CrashEnded ended = this->Run({c.scenario});
    ASSERT_TRUE(ended.finished);
    EXPECT_TRUE(harness.EndedBy(ended, c)) << ended.value;

    std::string report = this->Report();
    std::vector<std::string> lines = ReportLines(report);
    ASSERT_GE(lines.size(), 14u) << report;
    std::smatch thread;
    ASSERT_TRUE(
        std::regex_match(lines[0], thread,
                         std::regex(Literal(c.firstLine) + " in thread 0x([0-9A-F]{8}) of " +
                                    harness.ProgramPattern())))
        << lines[0];
    size_t at = 1;
    if (c.parameters != nullptr) {
      EXPECT_EQ(lines[at].rfind(c.parameters, 0), 0u) << lines[at];
      ++at;
    } else {
      EXPECT_EQ(lines[at].find("Exception parameters:"), std::string::npos);
    }
    EXPECT_TRUE(std::regex_match(lines[at], std::regex(harness.FaultAddressPattern(c))))
        << lines[at];
    for (const std::string& line : harness.AfterFaultAddress(this->dir_.string()))
      EXPECT_EQ(lines[++at], line);
    EXPECT_EQ(lines[at + 1], "");
    EXPECT_EQ(lines[at + 2], "Registers:");
    EXPECT_EQ(lines[at + 3].rfind("RAX:", 0), 0u);
    EXPECT_EQ(lines[at + 5].rfind("CS:0033 SS:002B DS:", 0), 0u) << lines[at + 5];
    at += 9;
    for (const std::string& line : harness.StackHeading()) EXPECT_EQ(lines[at++], line);
    EXPECT_NE(report.find(std::string("  ") + c.function), std::string::npos) << report;
    EXPECT_EQ(lines.back(), "End of the exception report");
    EXPECT_EQ(CountOf(report, "End of the exception report\n\n"), 1u);
    harness.CheckRecords(this->dir_.string(), c, thread[1].str());
  }
  int events = harness.HandlerEvents(this->dir_.string());
  if (events >= 0) {
    EXPECT_EQ(events, faults);
  }
}

TYPED_TEST_P(CrashHelperContract, ReadOnlyWriteNamesTheAddressWritten) {
  this->Run({"readonly"});
  std::string out = ReadWholeFile(this->dir_ / "stdout");  // "target 0x<address>"
  ASSERT_EQ(out.rfind("target 0x", 0), 0u) << out;
  std::string address = out.substr(9, 16);
  EXPECT_NE(this->Report().find("Exception parameters: 0x0000000000000001 0x" + address + "\n"),
            std::string::npos)
      << this->Report();
}

// Reports accumulate (what else the system records is the last crash's).
TYPED_TEST_P(CrashHelperContract, TwoCrashesAppendTwoReports) {
  this->Run({"null"});
  this->Run({"divide"});
  std::string report = this->Report();
  EXPECT_EQ(CountOf(report, "Unhandled "), 2u);
  EXPECT_EQ(CountOf(report, "End of the exception report\n\n"), 2u);
  EXPECT_LT(report.find("ACCESS_VIOLATION"), report.find("INT_DIVIDE_BY_ZERO"));
  std::smatch thread;
  std::string last = report.substr(report.find("INT_DIVIDE_BY_ZERO"));
  ASSERT_TRUE(std::regex_search(last, thread, std::regex("in thread 0x([0-9A-F]{8})")));
  this->harness_.CheckRecords(this->dir_.string(), CrashFaultOf("divide"), thread[1].str());
}

TYPED_TEST_P(CrashHelperContract, WithoutTheLibraryTheStackIsWalkedByFramePointers) {
  CrashEnded ended = this->Run({"--direct", "null"});
  ASSERT_TRUE(ended.finished);
  EXPECT_TRUE(this->harness_.EndedBy(ended, CrashFaultOf("null"))) << ended.value;
  std::string report = this->Report();
  EXPECT_NE(report.find("\nCall stack (direct):\n"
                        "Address           Frame             Logical addr  Module\n"),
            std::string::npos)
      << report;
  // The faulting function's frame and its caller's, both in the program.
  std::regex frame("[0-9A-F]{16}  [0-9A-F]{16}  [0-9A-F]{4}:[0-9A-F]{8} " +
                   this->harness_.ProgramPattern());
  size_t frames = 0;
  for (const std::string& line : ReportLines(report)) frames += std::regex_match(line, frame);
  EXPECT_GE(frames, 2u) << report;
  EXPECT_EQ(ReportLines(report).back(), "End of the exception report");
  this->harness_.CheckNoLibraryRecords(this->dir_.string());
}

TYPED_TEST_P(CrashHelperContract, HungEventDoesNotStopTheReport) {
  CrashEnded ended = this->Run({"--event-deadline", "100", "event-hangs"});
  ASSERT_TRUE(ended.finished);
  EXPECT_TRUE(this->harness_.EndedBy(ended, CrashFaultOf("null"))) << ended.value;
  EXPECT_EQ(ReportLines(this->Report()).back(), "End of the exception report");
}

// Before the crash handler is installed: a note in the current folder, and
// the fault handed on to the system's handling.
TYPED_TEST_P(CrashHelperContract, EarlyNoteBeforeTheServiceMain) {
  CrashEnded ended = this->Run({"early"}, /*withInstallDir=*/false);
  ASSERT_TRUE(ended.finished);
  EXPECT_TRUE(this->harness_.EndedEarly(ended)) << ended.value;
  std::vector<std::filesystem::path> notes;
  for (const auto& entry : std::filesystem::directory_iterator(this->dir_)) {
    std::string name = entry.path().filename().string();
    if (std::regex_match(name, std::regex("korvane\\.[0-9]+\\.dbg"))) notes.push_back(entry.path());
  }
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(ReadWholeFile(notes[0]), "Exception: ACCESS_VIOLATION\nBuffer:\n");
  EXPECT_FALSE(std::filesystem::exists(this->dir_ / "crash-helper.elog"));
}

REGISTER_TYPED_TEST_SUITE_P(CrashHelperContract, EachFaultLeavesAWholeReport,
                            ReadOnlyWriteNamesTheAddressWritten, TwoCrashesAppendTwoReports,
                            WithoutTheLibraryTheStackIsWalkedByFramePointers,
                            HungEventDoesNotStopTheReport, EarlyNoteBeforeTheServiceMain);

// Apart, so that the thread sanitizer's run of the concurrency suites takes
// it (each system instantiates it with a prefix holding "Concurrency").
template <typename Harness>
class CrashReportConcurrency : public CrashHelperContract<Harness> {};

TYPED_TEST_SUITE_P(CrashReportConcurrency);

// A second thread faults while the first is in the handler: one whole report
// is written, never two interleaved, and the process ends.
TYPED_TEST_P(CrashReportConcurrency, SecondFaultWhileReporting) {
  CrashEnded ended = this->Run({"two-threads"});
  ASSERT_TRUE(ended.finished);
  EXPECT_TRUE(this->harness_.EndedBy(ended, CrashFaultOf("null"))) << ended.value;
  std::string report = this->Report();
  EXPECT_EQ(CountOf(report, "Unhandled "), 1u) << report;
  EXPECT_EQ(CountOf(report, "End of the exception report\n\n"), 1u) << report;
  EXPECT_EQ(ReportLines(report).back(), "End of the exception report");
  int events = this->harness_.HandlerEvents(this->dir_.string());
  if (events >= 0) {
    EXPECT_EQ(events, 2);
  }
}

REGISTER_TYPED_TEST_SUITE_P(CrashReportConcurrency, SecondFaultWhileReporting);

}  // namespace lumisto::testing
