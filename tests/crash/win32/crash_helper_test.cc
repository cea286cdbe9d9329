// The crash report contract (tests/crash/crash_helper_contract.h) on
// Windows: crash-helper.exe (beside this program) ends with the exception's
// code, the stack is walked with the debug help library, and each report
// comes with a minidump of the fault. The event log cannot be read back
// under Wine. Not covered here: a stack overflow (Wine does not give a
// thread the stack it was guaranteed for handling one, so the handler
// cannot run) and abort(), which is no exception on Windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/windows_api.h"
#include "tests/crash/crash_helper_contract.h"

// After windows.h.
#include <dbghelp.h>

namespace lumisto {
namespace {

using testing::CrashEnded;
using testing::CrashFault;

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

struct Win32CrashHarness {
  std::string Helper() {
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string self(path, n);
    return self.substr(0, self.rfind('\\') + 1) + "crash-helper.exe";
  }
  std::string ProgramPattern() { return testing::Literal(Helper()); }

  // Its exit code, or unfinished when it did not end within a minute (it
  // is ended then).
  CrashEnded Run(const std::string& folder, const std::vector<std::string>& args,
                 bool withInstallDir) {
    std::string command = "\"" + Helper() + "\"";
    if (withInstallDir) command += " --install-dir \"" + folder + "\"";
    for (const std::string& a : args) command += " " + a;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out = ::CreateFileA((folder + "\\stdout").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                               &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    CrashEnded ended;
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          folder.c_str(), &startup, &process)) {
      ::CloseHandle(out);
      ADD_FAILURE() << "cannot start " << command << ": error " << ::GetLastError();
      return ended;
    }
    ::CloseHandle(out);
    if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << command << " did not end";
      ::TerminateProcess(process.hProcess, 1);
      ::WaitForSingleObject(process.hProcess, 10000);
    } else {
      DWORD code = STILL_ACTIVE;
      ::GetExitCodeProcess(process.hProcess, &code);
      ended = {true, code};
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return ended;
  }
  bool Supports(const CrashFault& fault) {
    return std::string(fault.scenario) != "overflow" && std::string(fault.scenario) != "abort";
  }
  // The process ends with the exception's code, reported or not.
  bool EndedBy(const CrashEnded& ended, const CrashFault& fault) {
    return ended.value == fault.code;
  }
  bool EndedEarly(const CrashEnded& ended) { return ended.value == 0xC0000005; }
  // The code lies in the program's first section (.text).
  std::string FaultAddressPattern(const CrashFault&) {
    return "Fault address: 0x[0-9A-F]{16} 01:[0-9A-F]{8} " + ProgramPattern();
  }
  std::vector<std::string> AfterFaultAddress(const std::string& folder) {
    return {"Minidump written to " + folder + "\\crash-helper.dmp"};
  }
  std::vector<std::string> StackHeading() {
    return {"Call stack (dbghelp):", "Address           Frame             Logical address"};
  }
  // The minidump is the last fault's: its exception and thread.
  void CheckRecords(const std::string& folder, const CrashFault& fault, const std::string& thread) {
    DumpedException dumped =
        ReadDumpedException(testing::ReadWholeFile(folder + "\\crash-helper.dmp"));
    EXPECT_TRUE(dumped.found);
    EXPECT_EQ(dumped.code, fault.code);
    EXPECT_EQ(dumped.threadId, std::stoul(thread, nullptr, 16));
  }
  // Without the library, no minidump either.
  void CheckNoLibraryRecords(const std::string& folder) {
    std::string report = testing::ReadWholeFile(folder + "\\crash-helper.elog");
    EXPECT_EQ(report.find("inidump"), std::string::npos) << report;
    EXPECT_FALSE(std::filesystem::exists(folder + "\\crash-helper.dmp"));
  }
  int HandlerEvents(const std::string&) { return -1; }
};

}  // namespace
}  // namespace lumisto

namespace lumisto::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, CrashHelperContract, Win32CrashHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32Concurrency, CrashReportConcurrency, Win32CrashHarness);
}  // namespace lumisto::testing
