#include "crash/crash_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/path.h"
#include "tests/fakes/fake_process_memory.h"
#include "tests/fakes/fake_symbol_library.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto::crash {
namespace {

constexpr const char* kProgram = "/opt/lumisto/bin/Lumisto";

// `text` with this system's path separator for every '/': the tests write
// paths and expected reports the POSIX way.
std::string Native(std::string text) {
  for (char& c : text)
    if (c == '/') c = platform::kPathSeparator;
  return text;
}

const std::string& Program() {
  static const std::string program = Native(kProgram);
  return program;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A write to address 0x10 in a program with two segments, and a stack of
// two frames whose third frame address goes backwards.
class CrashReportTest : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  std::filesystem::path dir_{temp_.path()};
  testing::FakeProcessMemory memory_;
  testing::FakeSymbolLibrary library_;
  platform::FaultRecord fault_;

  void SetUp() override {
    memory_.AddSegment(0x400000, 0x1000, 1, Program());
    memory_.AddSegment(0x401000, 0x2000, 2, Program());
    memory_.SetWord(0x7000, 0x7100);
    memory_.SetWord(0x7008, 0x401234);
    for (uint64_t i = 0; i < 4; ++i) memory_.SetWord(0x7010 + 8 * i, 0xa + i);
    memory_.SetWord(0x7100, 0x7050);
    memory_.SetWord(0x7108, 0x402000);

    // A write to address 0x10.
    fault_.code = platform::kAccessViolation;
    fault_.parameterCount = 2;
    fault_.parameters[0] = platform::kAccessWrite;
    fault_.parameters[1] = 0x10;
    fault_.address = 0x401010;
    fault_.threadId = 0x1234;
    platform::CpuRegisters& r = fault_.registers;
    r.rax = 1, r.rbx = 2, r.rcx = 3, r.rdx = 4, r.rflags = 0x10246;
    r.rsi = 5, r.rdi = 6, r.rip = 0x401010, r.rsp = 0x6ff0, r.rbp = 0x7000;
    r.r8 = 8, r.r9 = 9, r.r10 = 10, r.r11 = 11, r.r12 = 12, r.r13 = 13, r.r14 = 14, r.r15 = 15;
    r.cs = 0x33, r.ss = 0x2b;
  }

  // The libraries are tried in the order given.
  CrashReportSetup MakeSetup(std::vector<LibraryCandidate> libraries = {}) {
    CrashReportSetup setup;
    installDir_ = dir_.string();
    setup.installDir = installDir_.c_str();
    setup.programPath = Program().c_str();
    setup.memory = &memory_;
    libraries_ = std::move(libraries);
    setup.libraries = libraries_.data();
    setup.libraryCount = libraries_.size();
    return setup;
  }
  CrashReportSetup MakeSetup(platform::SymbolLibrary* library) {
    return MakeSetup({{library, platform::LibraryLoad::kLoaded}});
  }
  std::string Report(const CrashReportSetup& setup) {
    {
      CCrashReport report(setup);
      report.WriteReport(fault_);
    }
    return ReadFile(dir_ / "Lumisto.elog");
  }

  std::string installDir_;
  std::vector<LibraryCandidate> libraries_;
};

constexpr const char* kHead =
    "Unhandled ACCESS_VIOLATION exception (0xC0000005) in thread 0x00001234 of "
    "/opt/lumisto/bin/Lumisto\n"
    "Exception parameters: 0x0000000000000001 0x0000000000000010\n"
    "Fault address: 0x0000000000401010 02:00000010 /opt/lumisto/bin/Lumisto\n"
    "\n"
    "Registers:\n"
    "RAX:0000000000000001 RBX:0000000000000002 RCX:0000000000000003 RDX:0000000000000004 "
    "FLA:0000000000010246\n"
    "RSI:0000000000000005 RDI:0000000000000006 RIP:0000000000401010 RSP:0000000000006FF0 "
    "RBP:0000000000007000\n"
    "CS:0033 SS:002B DS:0000  ES:0000  FS:0000  GS:0000\n"
    " R8:0000000000000008  R9:0000000000000009 R10:000000000000000A R11:000000000000000B\n"
    "R12:000000000000000C R13:000000000000000D R14:000000000000000E R15:000000000000000F\n";

constexpr const char* kDirectStack =
    "\n"
    "Call stack (direct):\n"
    "Address           Frame             Logical addr  Module\n"
    "0000000000401010  0000000000007000  0002:00000010 /opt/lumisto/bin/Lumisto\n"
    "\tParameters: 0x000000000000000a 0x000000000000000b 0x000000000000000c 0x000000000000000d\n"
    "0000000000401234  0000000000007100  0002:00000234 /opt/lumisto/bin/Lumisto\n"
    "\tParameters:\n"
    "End of the exception report\n"
    "\n";

TEST_F(CrashReportTest, DirectWalkReport) {
  EXPECT_EQ(Report(MakeSetup()), Native(std::string(kHead) + kDirectStack));
}

TEST_F(CrashReportTest, LibraryWalkNamesLocatesOrLeavesBare) {
  library_.frames = {
      {0x401010, 0x7010, "FaultHere", 0x10},
      {0x401234, 0x7110, "", 0, {1, 2, 3, 0xfeed}},  // located, no name, its own parameters
      {0x900000, 0x7210, "Unseen"},                  // outside every module: not asked for a name
      {0x401300, 0, "AfterTheEnd"},                  // frame address 0 ends the walk
  };
  std::string report = Report(MakeSetup(&library_));
  EXPECT_EQ(report,
            Native(std::string(kHead) + "\n"
                                        "Call stack (fakelib):\n"
                                        "Address           Frame             Logical address\n"
                                        "0000000000401010  0000000000007010  FaultHere+10 on "
                                        "/opt/lumisto/bin/Lumisto\n"
                                        "\tParameters: 0x000000000000000a 0x000000000000000b "
                                        "0x000000000000000c 0x000000000000000d\n"
                                        "0000000000401234  0000000000007110  0002:00000234 "
                                        "/opt/lumisto/bin/Lumisto\n"
                                        "\tParameters: 0x0000000000000001 0x0000000000000002 "
                                        "0x0000000000000003 0x000000000000feed\n"
                                        "0000000000900000  0000000000007210\n"
                                        "\tParameters:\n"
                                        "End of the exception report\n"
                                        "\n"));
  EXPECT_EQ(library_.contextSeen, fault_.context);
  EXPECT_EQ(library_.stops, 1);
}

TEST_F(CrashReportTest, LibraryWalkIsCappedForRunawayRecursion) {
  for (uintptr_t i = 0; i < 1000; ++i)
    library_.frames.push_back({0x401010, 0x8000 + 0x100 * i, "Recurse"});
  std::string report = Report(MakeSetup(&library_));
  size_t frames = 0;
  for (size_t at = 0; (at = report.find("Recurse+0 on", at)) != std::string::npos; ++at) ++frames;
  EXPECT_EQ(frames, static_cast<size_t>(kMaxStackFrames));
  EXPECT_NE(report.find("End of the exception report\n\n"), std::string::npos);
}

TEST_F(CrashReportTest, LibraryThatDoesNotStartFallsBackToDirectWalk) {
  library_.startError = -5;
  std::string report = Report(MakeSetup(&library_));
  EXPECT_EQ(report,
            Native(std::string("Error -5 initializing debug library\n") + kHead + kDirectStack));
  EXPECT_EQ(library_.stops, 0);
}

TEST_F(CrashReportTest, LibraryWithoutAllProceduresIsNamedBeforeTheReport) {
  testing::FakeSymbolLibrary lacking("libunwind", "libunwind.so.8");
  CrashReportSetup setup = MakeSetup({{&lacking, platform::LibraryLoad::kMissingProcedures}});
  EXPECT_EQ(Report(setup),
            Native(std::string("Error: libunwind.so.8 doesn't have all the procedures\n") + kHead +
                   kDirectStack));
}

// The libraries are tried in order: one without its entry points is named,
// one whose engine does not start is reported, the first that starts walks
// the stack, and those after it are left alone.
TEST_F(CrashReportTest, LibrariesAreTriedInOrderUntilOneStarts) {
  testing::FakeSymbolLibrary lacking("dbghelp", "dbghelp.dll");
  testing::FakeSymbolLibrary notFound("other", "other.dll");
  testing::FakeSymbolLibrary failing("dbghelp", "dbghelp.dll");
  failing.startError = 87;
  testing::FakeSymbolLibrary starting("imagehlp", "dbghelp.dll");
  testing::FakeSymbolLibrary after("later", "later.dll");
  starting.frames = {{0x401010, 0x7010, "FaultHere", 0x10}};
  std::string report = Report(MakeSetup({{&lacking, platform::LibraryLoad::kMissingProcedures},
                                         {&notFound, platform::LibraryLoad::kNotFound},
                                         {&failing, platform::LibraryLoad::kLoaded},
                                         {&starting, platform::LibraryLoad::kLoaded},
                                         {&after, platform::LibraryLoad::kLoaded}}));
  EXPECT_EQ(report.substr(0, report.find("Unhandled")),
            "Error: dbghelp.dll doesn't have all the procedures\n"
            "Error 87 initializing debug library\n");
  EXPECT_NE(report.find("\nCall stack (imagehlp):\n"), std::string::npos) << report;
  EXPECT_NE(report.find("FaultHere+10 on "), std::string::npos) << report;
  EXPECT_EQ(failing.stops, 0);
  EXPECT_EQ(starting.stops, 1);
  EXPECT_EQ(after.contextSeen, nullptr);
  EXPECT_EQ(after.stops, 0);
}

// With a writer, the minidump is written after the fault address, replaced
// by each crash, and deleted when the writer fails.
TEST_F(CrashReportTest, MinidumpWrittenReplacedOrDeleted) {
  library_.hasMinidumpWriter = true;
  std::string dump = (dir_ / "Lumisto.dmp").string();
  std::string written = "Minidump written to " + dump + "\n";

  library_.minidump = "first dump, the longer one";
  std::string first = Report(MakeSetup(&library_));
  EXPECT_NE(first.find(std::string("Fault address: 0x0000000000401010 02:00000010 ") + Program() +
                       "\n" + written + "\nRegisters:\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(library_.minidumpFault, &fault_);
  library_.minidump = "second dump";
  Report(MakeSetup(&library_));
  EXPECT_EQ(ReadFile(dump), "second dump");

  library_.minidumpWritten = false;
  std::string failed = Report(MakeSetup(&library_));
  EXPECT_NE(failed.find("Error writting minidump to " + dump + "\n\nRegisters:\n"),
            std::string::npos)
      << failed;
  EXPECT_FALSE(std::filesystem::exists(dump));
}

TEST_F(CrashReportTest, MinidumpFileThatCannotBeCreatedIsReported) {
  library_.hasMinidumpWriter = true;
  CrashReportSetup setup = MakeSetup(&library_);
  std::string missing = (dir_ / "no" / "such" / "folder").string();
  setup.installDir = missing.c_str();
  ::testing::internal::CaptureStderr();
  {
    CCrashReport report(setup);
    report.WriteReport(fault_);
  }
  std::string report = ::testing::internal::GetCapturedStderr();
  std::string dump = missing + platform::kPathSeparator + "Lumisto.dmp";
  EXPECT_NE(report.find("\nError creatting minidump file " + dump + "\n\nRegisters:\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(library_.minidumpFault, nullptr);
}

TEST_F(CrashReportTest, FaultOutsideEveryModuleAndSentSignalHaveShortForms) {
  // abort(): a signal sent by the process itself, with no parameters, from
  // an address no module holds.
  fault_.code = 6;
  fault_.parameterCount = 0;
  fault_.address = fault_.registers.rip = 0x7f0000001234;
  std::string report = Report(MakeSetup());
  EXPECT_EQ(report.substr(0, report.find('\n', report.find('\n') + 1) + 1),
            Native("Unhandled UNKNOWN exception (0x00000006) in thread 0x00001234 of "
                   "/opt/lumisto/bin/Lumisto\n"
                   "Fault address: 0x00007F0000001234\n"));
  EXPECT_EQ(report.find("Exception parameters:"), std::string::npos);
  // The first frame's program counter is the fault address, not located.
  EXPECT_NE(report.find("00007F0000001234  0000000000007000\n"), std::string::npos);
}

TEST_F(CrashReportTest, ReportsAccumulateInTheFile) {
  Report(MakeSetup());
  std::string both = Report(MakeSetup());
  EXPECT_EQ(both, Native(std::string(kHead) + kDirectStack + kHead + kDirectStack));
}

TEST_F(CrashReportTest, WithoutInstallDirTheReportLandsNextToTheProgram) {
  std::filesystem::create_directories(dir_ / "bin");
  std::string program = (dir_ / "bin" / "Lumisto.real.exe").string();
  CrashReportSetup setup = MakeSetup();
  setup.installDir = nullptr;
  setup.programPath = program.c_str();
  {
    CCrashReport report(setup);
    report.WriteReport(fault_);
  }
  std::string report = ReadFile(dir_ / "bin" / "Lumisto.elog");
  EXPECT_EQ(report.rfind("Unhandled ACCESS_VIOLATION", 0), 0u) << report;
}

TEST_F(CrashReportTest, UnopenableReportFileGoesToStandardError) {
  CrashReportSetup setup = MakeSetup();
  std::string missing = (dir_ / "no" / "such" / "folder").string();
  setup.installDir = missing.c_str();
  ::testing::internal::CaptureStderr();
  {
    CCrashReport report(setup);
    report.WriteReport(fault_);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), Native(std::string(kHead) + kDirectStack));
}

TEST_F(CrashReportTest, DirectWalkStopRules) {
  struct Case {
    const char* name;
    uint64_t rbp;
    bool firstFrameReadable;
    size_t frames;
  };
  const Case cases[] = {
      {"misaligned first frame", 0x7004, true, 0},
      {"first frame not writable", 0x7000, false, 0},
      {"second frame goes backwards", 0x7000, true, 2},
  };
  for (const Case& c : cases) {
    testing::FakeProcessMemory memory;
    memory.AddSegment(0x401000, 0x2000, 2, Program());
    memory.SetWord(0x7000, 0x7100, c.firstFrameReadable);
    memory.SetWord(0x7008, 0x401234, c.firstFrameReadable);
    memory.SetWord(0x7100, 0x7050);
    memory.SetWord(0x7108, 0x402000);
    fault_.registers.rbp = c.rbp;
    CrashReportSetup setup = MakeSetup();
    setup.memory = &memory;
    std::filesystem::remove(dir_ / "Lumisto.elog");
    std::string report = Report(setup);
    size_t frames = 0;
    for (size_t at = 0; (at = report.find("\tParameters:", at)) != std::string::npos; ++at)
      ++frames;
    EXPECT_EQ(frames, c.frames) << c.name;
    EXPECT_NE(report.find("Call stack (direct):\n"), std::string::npos) << c.name;
  }
}

TEST(CrashReportFileName, StemAndFolder) {
  struct Case {
    const char* installDir;
    const char* program;
    const char* expected;
  };
  const Case cases[] = {
      {"/srv/korvane", "/usr/sbin/Lumisto", "/srv/korvane/Lumisto.elog"},
      {nullptr, "/usr/sbin/Lumisto", "/usr/sbin/Lumisto.elog"},
      {"/srv/korvane", "/usr/sbin/lumisto.bin.old", "/srv/korvane/lumisto.elog"},
      {nullptr, "/usr/sbin/lumisto.bin", "/usr/sbin/lumisto.elog"},
      {nullptr, "/usr/sbin.d/prog", "/usr/sbin.d/prog.elog"},
  };
  for (const Case& c : cases) {
    char name[platform::kMaxPathSize];
    std::string installDir = c.installDir != nullptr ? Native(c.installDir) : "";
    ASSERT_TRUE(CCrashReport::BuildFileName(c.installDir != nullptr ? installDir.c_str() : nullptr,
                                            Native(c.program).c_str(), "elog", name, sizeof(name)))
        << c.expected;
    EXPECT_EQ(name, Native(c.expected));
  }
  char small[20];
  EXPECT_FALSE(CCrashReport::BuildFileName("/srv/korvane", "/usr/sbin/Lumisto", "elog", small,
                                           sizeof(small)));
  EXPECT_STREQ(small, "");
}

}  // namespace
}  // namespace lumisto::crash
