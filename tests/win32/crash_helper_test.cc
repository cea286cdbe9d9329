// The crash reporter in a real Windows process: crash-helper.exe (beside
// this program) faults on purpose and the report, the minidump and the
// early note it leaves are read back. Not covered here: a stack overflow
// (Wine does not give a thread the stack it was guaranteed for handling
// one, so the handler cannot run) and abort(), which is no exception on
// Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win32/windows_api.h"

// After windows.h.
#include <dbghelp.h>

namespace lumisto {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Text as a regular expression matches it literally.
std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string HelperPath() {
  char path[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, n);
  return self.substr(0, self.rfind('\\') + 1) + "crash-helper.exe";
}

// The exception a minidump's exception stream holds: its code and thread.
struct DumpedException {
  bool found = false;
  uint32_t code = 0;
  uint32_t threadId = 0;
};

DumpedException ReadDumpedException(const std::string& dump) {
  DumpedException out;
  if (dump.size() < sizeof(MINIDUMP_HEADER)) return out;
  MINIDUMP_HEADER header;
  memcpy(&header, dump.data(), sizeof(header));
  if (dump.compare(0, 4, "MDMP") != 0) return out;
  for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
    size_t at = header.StreamDirectoryRva + i * sizeof(MINIDUMP_DIRECTORY);
    if (at + sizeof(MINIDUMP_DIRECTORY) > dump.size()) return out;
    MINIDUMP_DIRECTORY entry;
    memcpy(&entry, dump.data() + at, sizeof(entry));
    if (entry.StreamType != ExceptionStream) continue;
    if (entry.Location.Rva + sizeof(MINIDUMP_EXCEPTION_STREAM) > dump.size()) return out;
    MINIDUMP_EXCEPTION_STREAM stream;
    memcpy(&stream, dump.data() + entry.Location.Rva, sizeof(stream));
    out.found = true;
    out.code = stream.ExceptionRecord.ExceptionCode;
    out.threadId = stream.ThreadId;
  }
  return out;
}

class CrashHelperTest : public ::testing::Test {
 protected:
  fs::path dir_;
  const std::string helper_ = HelperPath();

  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("crash-helper-" + std::to_string(::GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // A fault handed on to the system's own handling starts the system's
  // debugger, which inherits the helper's output file and may still hold it
  // open: what cannot be removed is left to the prefix's removal.
  void TearDown() override {
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(dir_, ignored);
  }

  // Runs the helper with `args` in the test's folder, its output to the file
  // "stdout" there; its exit code, or STILL_ACTIVE when it did not end
  // within a minute (it is ended then).
  DWORD Run(const std::vector<std::string>& args, bool withInstallDir = true) {
    std::string command = "\"" + helper_ + "\"";
    if (withInstallDir) command += " --install-dir \"" + dir_.string() + "\"";
    for (const std::string& a : args) command += " " + a;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out = ::CreateFileA((dir_ / "stdout").string().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                               &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    std::string directory = dir_.string();
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          directory.c_str(), &startup, &process)) {
      ::CloseHandle(out);
      ADD_FAILURE() << "cannot start " << command << ": error " << ::GetLastError();
      return 0;
    }
    ::CloseHandle(out);
    DWORD code = STILL_ACTIVE;
    if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << command << " did not end";
      ::TerminateProcess(process.hProcess, 1);
      ::WaitForSingleObject(process.hProcess, 10000);
    } else {
      ::GetExitCodeProcess(process.hProcess, &code);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return code;
  }
  std::string Report() { return ReadFile(dir_ / "crash-helper.elog"); }
  std::string Dump() { return ReadFile(dir_ / "crash-helper.dmp"); }
};

// Each fault leaves one whole report naming the fault, its section of the
// program and the function that faulted, and a minidump of it; the process
// ends with the exception's code.
TEST_F(CrashHelperTest, EachFaultLeavesAWholeReportAndAMinidump) {
  struct Case {
    const char* scenario;
    DWORD code;
    const char* firstLine;   // up to " in thread"
    const char* parameters;  // the parameter line's start, or null for none
    const char* function;    // a frame of the call stack
  };
  const Case cases[] = {
      {"null", 0xC0000005, "Unhandled ACCESS_VIOLATION exception (0xC0000005)",
       "Exception parameters: 0x0000000000000001 0x0000000000000000", "FaultNullDereference+"},
      {"readonly", 0xC0000005, "Unhandled ACCESS_VIOLATION exception (0xC0000005)",
       "Exception parameters: 0x0000000000000001 0x", "FaultReadOnlyWrite+"},
      {"divide", 0xC0000094, "Unhandled INT_DIVIDE_BY_ZERO exception (0xC0000094)", nullptr,
       "FaultIntegerDivide+"},
  };
  const std::string dump = (dir_ / "crash-helper.dmp").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    fs::remove(dir_ / "crash-helper.elog");
    fs::remove(dump);
    EXPECT_EQ(Run({c.scenario}), c.code);

    std::vector<std::string> lines = Lines(Report());
    ASSERT_GE(lines.size(), 16u) << Report();
    std::smatch thread;
    ASSERT_TRUE(std::regex_match(
        lines[0], thread,
        std::regex(Literal(c.firstLine) + " in thread 0x([0-9A-F]{8}) of " + Literal(helper_))))
        << lines[0];
    size_t at = 1;
    if (c.parameters != nullptr) {
      EXPECT_EQ(lines[at].rfind(c.parameters, 0), 0u) << lines[at];
      ++at;
    } else {
      EXPECT_EQ(lines[at].find("Exception parameters:"), std::string::npos);
    }
    // The code lies in the program's first section (.text).
    EXPECT_TRUE(std::regex_match(
        lines[at], std::regex("Fault address: 0x[0-9A-F]{16} 01:[0-9A-F]{8} " + Literal(helper_))))
        << lines[at];
    EXPECT_EQ(lines[at + 1], "Minidump written to " + dump);
    EXPECT_EQ(lines[at + 2], "");
    EXPECT_EQ(lines[at + 3], "Registers:");
    EXPECT_EQ(lines[at + 4].rfind("RAX:", 0), 0u);
    EXPECT_EQ(lines[at + 6].rfind("CS:0033 SS:002B DS:", 0), 0u) << lines[at + 6];
    EXPECT_EQ(lines[at + 10], "Call stack (dbghelp):");
    EXPECT_EQ(lines[at + 11], "Address           Frame             Logical address");
    EXPECT_NE(Report().find(std::string("  ") + c.function), std::string::npos) << Report();
    EXPECT_EQ(lines.back(), "End of the exception report");

    DumpedException dumped = ReadDumpedException(ReadFile(dump));
    EXPECT_TRUE(dumped.found);
    EXPECT_EQ(dumped.code, c.code);
    EXPECT_EQ(dumped.threadId, std::stoul(thread[1].str(), nullptr, 16));
  }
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

// Reports accumulate; the minidump is the last crash's alone.
TEST_F(CrashHelperTest, TwoCrashesAppendTwoReportsAndKeepTheLastDump) {
  Run({"null"});
  Run({"divide"});
  std::string report = Report();
  EXPECT_EQ(CountOf(report, "Unhandled "), 2u);
  EXPECT_EQ(CountOf(report, "End of the exception report\n\n"), 2u);
  EXPECT_LT(report.find("ACCESS_VIOLATION"), report.find("INT_DIVIDE_BY_ZERO"));
  EXPECT_EQ(ReadDumpedException(Dump()).code, 0xC0000094u);
}

// Without a library: the frame-pointer walk, and no minidump.
TEST_F(CrashHelperTest, WithoutTheLibraryTheStackIsWalkedByFramePointers) {
  EXPECT_EQ(Run({"--direct", "null"}), 0xC0000005u);
  std::string report = Report();
  EXPECT_NE(report.find("\nCall stack (direct):\n"
                        "Address           Frame             Logical addr  Module\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("inidump"), std::string::npos) << report;
  EXPECT_FALSE(fs::exists(dir_ / "crash-helper.dmp"));
  // The faulting function's frame and its caller's, both in the program.
  std::regex frame("[0-9A-F]{16}  [0-9A-F]{16}  [0-9A-F]{4}:[0-9A-F]{8} " + Literal(helper_));
  size_t frames = 0;
  for (const std::string& line : Lines(report)) frames += std::regex_match(line, frame);
  EXPECT_GE(frames, 2u) << report;
  EXPECT_EQ(Lines(report).back(), "End of the exception report");
}

TEST_F(CrashHelperTest, HungEventDoesNotStopTheReport) {
  EXPECT_EQ(Run({"--event-deadline", "100", "event-hangs"}), 0xC0000005u);
  EXPECT_EQ(Lines(Report()).back(), "End of the exception report");
}

// Before the crash handler is installed: the note in the current folder,
// and the fault handed on to the filter from before (the process then ends
// with the exception's code, as the system ends it).
TEST_F(CrashHelperTest, EarlyNoteBeforeTheServiceMain) {
  EXPECT_EQ(Run({"early"}, /*withInstallDir=*/false), 0xC0000005u);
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
TEST_F(CrashHelperTest, SecondFaultWhileReporting) {
  EXPECT_EQ(Run({"two-threads"}), 0xC0000005u);
  std::string report = Report();
  EXPECT_EQ(CountOf(report, "Unhandled "), 1u) << report;
  EXPECT_EQ(CountOf(report, "End of the exception report\n\n"), 1u) << report;
}

}  // namespace
}  // namespace lumisto
