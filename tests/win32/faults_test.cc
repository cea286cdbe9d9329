// The Windows side of the crash reporter, piece by piece: an exception as
// the filter receives it turned into a fault record, the process's own
// memory and modules, and the debug help libraries found and looked up.
#include "platform/win32/faults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/debug_library.h"
#include "platform/win32/process_memory.h"

namespace lumisto::platform {
namespace {

TEST(Win32Faults, ExceptionRecordAndContextBecomeTheFaultRecord) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionAddress = reinterpret_cast<void*>(0x140001234);
  record.NumberParameters = 2;
  record.ExceptionInformation[0] = 1;
  record.ExceptionInformation[1] = 0x10;
  alignas(16) CONTEXT context{};
  // Every register a value of its own, so that two swapped ones show.
  DWORD64* registers[] = {&context.Rax, &context.Rbx, &context.Rcx, &context.Rdx, &context.Rsi,
                          &context.Rdi, &context.Rbp, &context.Rsp, &context.R8,  &context.R9,
                          &context.R10, &context.R11, &context.R12, &context.R13, &context.R14,
                          &context.R15, &context.Rip};
  for (size_t i = 0; i < sizeof(registers) / sizeof(registers[0]); ++i) *registers[i] = 0x1000 + i;
  context.EFlags = 0x10246;
  context.SegCs = 0x33, context.SegSs = 0x2b, context.SegDs = 0x2c;
  context.SegEs = 0x2d, context.SegFs = 0x53, context.SegGs = 0x2e;

  FaultRecord fault;
  TranslateException(record, context, &fault);
  EXPECT_EQ(fault.code, kAccessViolation);
  EXPECT_EQ(fault.address, 0x140001234u);
  ASSERT_EQ(fault.parameterCount, 2);
  EXPECT_EQ(fault.parameters[0], kAccessWrite);
  EXPECT_EQ(fault.parameters[1], 0x10u);
  EXPECT_EQ(static_cast<uint32_t>(fault.exitStatus), 0xC0000005u);
  EXPECT_EQ(fault.context, &context);
  const CpuRegisters& r = fault.registers;
  const uint64_t in[] = {r.rax, r.rbx, r.rcx, r.rdx, r.rsi, r.rdi, r.rbp, r.rsp, r.r8,
                         r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
  for (size_t i = 0; i < sizeof(in) / sizeof(in[0]); ++i) EXPECT_EQ(in[i], 0x1000 + i) << i;
  EXPECT_EQ(r.rflags, 0x10246u);
  const uint16_t segments[] = {r.cs, r.ss, r.ds, r.es, r.fs, r.gs};
  const uint16_t expected[] = {0x33, 0x2b, 0x2c, 0x2d, 0x53, 0x2e};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(segments[i], expected[i]) << i;
}

TEST(Win32Faults, ParametersBeyondTheRecordsRoomAreNotRead) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = 0xE0000001;
  record.NumberParameters = 200;  // a record that claims more than it holds
  for (DWORD i = 0; i < EXCEPTION_MAXIMUM_PARAMETERS; ++i) record.ExceptionInformation[i] = i;
  alignas(16) CONTEXT context{};
  FaultRecord fault;
  TranslateException(record, context, &fault);
  ASSERT_EQ(fault.parameterCount, EXCEPTION_MAXIMUM_PARAMETERS);
  EXPECT_EQ(fault.parameters[EXCEPTION_MAXIMUM_PARAMETERS - 1], EXCEPTION_MAXIMUM_PARAMETERS - 1u);
}

__attribute__((noinline)) int CodeInThisProgram(int x) { return x * 7 + 3; }

TEST(Win32ProcessMemory, AddressesAreLocatedInTheirModulesSections) {
  Win32ProcessMemory memory;
  char self[MAX_PATH];
  ASSERT_TRUE(ReadProgramPath(self, sizeof(self)));
  EXPECT_EQ(std::string(self), [] {
    char path[MAX_PATH];
    return std::string(path, ::GetModuleFileNameA(nullptr, path, MAX_PATH));
  }());

  ModuleLocation location;
  uintptr_t code = reinterpret_cast<uintptr_t>(&CodeInThisProgram);
  ASSERT_TRUE(memory.LocateAddress(code, &location));
  EXPECT_STREQ(location.path, self);
  // .text is the first section; the offset is counted from its start.
  EXPECT_EQ(location.section, 1u);
  auto base = reinterpret_cast<uintptr_t>(::GetModuleHandleA(nullptr));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* text = IMAGE_FIRST_SECTION(nt);
  EXPECT_EQ(location.offset, code - base - text->VirtualAddress);

  // A system library is a module too.
  uintptr_t system = reinterpret_cast<uintptr_t>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("KERNEL32.DLL"), "Sleep")));
  ASSERT_TRUE(memory.LocateAddress(system, &location));
  EXPECT_NE(std::string(location.path).find("kernel32"), std::string::npos) << location.path;

  // Memory of no module: the heap, a free page.
  std::string heap(1000, 'x');
  EXPECT_FALSE(memory.LocateAddress(reinterpret_cast<uintptr_t>(heap.data()), &location));
  void* page = ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(page, nullptr);
  ::VirtualFree(page, 0, MEM_RELEASE);
  EXPECT_FALSE(memory.LocateAddress(reinterpret_cast<uintptr_t>(page), &location));
}

TEST(Win32ProcessMemory, WordsAreReadOnlyWhereTheMemoryAllows) {
  Win32ProcessMemory memory;
  uint64_t stack[2] = {0x1111, 0x2222};
  uint64_t words[2] = {};
  EXPECT_TRUE(memory.ReadWritableWords(reinterpret_cast<uintptr_t>(stack), words, 2));
  EXPECT_EQ(words[1], 0x2222u);

  // Code reads, but is no stack.
  uintptr_t code = reinterpret_cast<uintptr_t>(&CodeInThisProgram);
  EXPECT_TRUE(memory.ReadWords(code, words, 1));
  EXPECT_FALSE(memory.ReadWritableWords(code, words, 1));

  // A guard page, a freed page and the null page read as nothing.
  char* pages = static_cast<char*>(
      ::VirtualAlloc(nullptr, 2 * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(::VirtualProtect(pages + 4096, 4096, PAGE_READWRITE | PAGE_GUARD, &old));
  // Two words straddling into the guard page.
  EXPECT_FALSE(memory.ReadWritableWords(reinterpret_cast<uintptr_t>(pages + 4096 - 8), words, 2));
  EXPECT_TRUE(memory.ReadWritableWords(reinterpret_cast<uintptr_t>(pages + 4096 - 16), words, 2));
  ::VirtualFree(pages, 0, MEM_RELEASE);
  EXPECT_FALSE(memory.ReadWords(reinterpret_cast<uintptr_t>(pages), words, 1));
  EXPECT_FALSE(memory.ReadWords(0, words, 1));
  EXPECT_FALSE(memory.ReadWritableWords(0, words, 1));
}

TEST(Win32DebugLibrary, TheSystemsLibrariesLoadWithTheirEntryPoints) {
  Win32DebugLibrary debugHelp(kDebugHelpLibrary);
  EXPECT_EQ(debugHelp.Load(), LibraryLoad::kLoaded);
  EXPECT_STREQ(debugHelp.Name(), "dbghelp");
  EXPECT_TRUE(debugHelp.HasMinidumpWriter());

  Win32DebugLibrary imageHelp(kImageHelpLibrary);
  EXPECT_EQ(imageHelp.Load(), LibraryLoad::kLoaded);
  EXPECT_STREQ(imageHelp.Name(), "imagehlp");
  EXPECT_FALSE(imageHelp.HasMinidumpWriter());
  // Both are named so when they lack an entry point.
  EXPECT_STREQ(imageHelp.FileName(), "dbghelp.dll");
}

TEST(Win32DebugLibrary, LibraryWithoutTheEntryPointsOrWithoutAFileIsNotUsed) {
  DebugLibraryKind lacking = kDebugHelpLibrary;
  lacking.fileName = "VERSION.DLL";  // a system library with none of them
  Win32DebugLibrary version(lacking);
  EXPECT_EQ(version.Load(), LibraryLoad::kMissingProcedures);
  EXPECT_FALSE(version.HasMinidumpWriter());
  int error = 0;
  EXPECT_FALSE(version.Start(&error));

  DebugLibraryKind missing = kDebugHelpLibrary;
  missing.fileName = "NO-SUCH-LIBRARY.DLL";
  Win32DebugLibrary none(missing);
  EXPECT_EQ(none.Load(), LibraryLoad::kNotFound);
}

}  // namespace
}  // namespace lumisto::platform
