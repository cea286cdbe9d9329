// One crash report: the text that MyExceptionHandler appends to the report
// file ("<stem>.elog") for one fault.
//
// Layout, each line ended by a line feed ("%016lX" stands for 16 upper-case
// hexadecimal digits):
//
//   [Error: <library file> doesn't have all the procedures]   (library unusable)
//   [Error %d initializing debug library]                      (engine did not start)
//   Unhandled <NAME> exception (0x%08X) in thread 0x%08X of <program path>
//   [Exception parameters: 0x%016lX ...]                       (when the fault has any)
//   Fault address: 0x%016lX %02X:%08lX <module path>         (or without the location)
//   [Minidump written to <file>]                               (a library with a writer:
//   [Error creatting minidump file <file>]                      one of these three)
//   [Error writting minidump to <file>]
//   <empty>
//   Registers:
//   RAX:%016lX RBX:%016lX RCX:%016lX RDX:%016lX FLA:%016lX
//   RSI:%016lX RDI:%016lX RIP:%016lX RSP:%016lX RBP:%016lX
//   CS:%04X SS:%04X DS:%04X  ES:%04X  FS:%04X  GS:%04X
//    R8:%016lX  R9:%016lX R10:%016lX R11:%016lX
//   R12:%016lX R13:%016lX R14:%016lX R15:%016lX
//   <empty>
//   Call stack (<library name>):  |  Call stack (direct):
//   <column heading>
//   one line per frame, each followed by "\tParameters: 0x%016lx x4"
//   End of the exception report
//   <empty>
//
// A location is "section:offset": the number of the module's section (from
// 1: its loadable segments in program-header order on ELF systems, its
// section table on Windows) and the offset in it.
//
// The libraries are tried in the order given: one that lacks an entry point
// is named, one whose engine does not start is reported, and the first that
// starts walks the stack (and writes the minidump, when it has a writer).
//
// Every operation runs inside a fault handler: nothing allocates, locks or
// uses buffered output. One report at a time (MyExceptionHandler holds the
// crash lock around it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/fixed_text.h"
#include "platform/crash_file.h"
#include "platform/faults.h"
#include "platform/process_memory.h"
#include "platform/symbol_library.h"

namespace lumisto::crash {

// A symbolizing library and how loading it went.
struct LibraryCandidate {
  platform::SymbolLibrary* library = nullptr;
  platform::LibraryLoad load = platform::LibraryLoad::kNotFound;
};

// What a report is made with. Everything is borrowed.
struct CrashReportSetup {
  const char* installDir = nullptr;  // null: start-up has not read it
  const char* programPath = "";      // the program's own full path
  platform::ProcessMemory* memory = nullptr;
  // The symbolizing libraries in the order they are tried; none: the direct
  // walk.
  const LibraryCandidate* libraries = nullptr;
  size_t libraryCount = 0;
};

// The most frames a call stack lists: a runaway recursion would otherwise
// repeat one frame many thousand times.
inline constexpr int kMaxStackFrames = 256;

class CCrashReport {
 public:
  // Opens the report file for appending (the standard error stream when it
  // cannot be opened) and starts the first library that can be started.
  explicit CCrashReport(const CrashReportSetup& setup);
  // Closes the report file and stops the library.
  virtual ~CCrashReport();
  CCrashReport(const CCrashReport&) = delete;
  CCrashReport& operator=(const CCrashReport&) = delete;

  void WriteReport(const platform::FaultRecord& fault);

  // The report's file: "<installDir><separator><stem>.<extension>" or,
  // without an installation directory, "<program path up to the
  // stem>.<extension>", next to the program. The base name follows the last
  // path separator of the system (platform/path.h); the stem is the base
  // name up to its first dot. False when the name does not fit `size` bytes
  // (a cut name would name another file).
  static bool BuildFileName(const char* installDir, const char* programPath, const char* extension,
                            char* out, size_t size);

 private:
  void Write(const FixedText& text);
  void Write(const char* text);
  void WriteLocation(uint64_t address);
  void WriteMinidump(const platform::FaultRecord& fault);
  void WriteRegisters(const platform::CpuRegisters& r);
  void WriteLibraryStack(const platform::FaultRecord& fault);
  void WriteDirectStack(const platform::FaultRecord& fault);
  void WriteParameters(uint64_t address);
  void WriteParameterWords(const uint64_t* words);

  CrashReportSetup setup_;
  platform::SymbolLibrary* library_;  // null when none or it did not start
  platform::FileHandle stream_;
  bool ownsStream_;
};

}  // namespace lumisto::crash
