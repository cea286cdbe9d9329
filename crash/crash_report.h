// One crash report: the text that MyExceptionHandler appends to the report
// file ("<stem>.elog") for one fault.
//
// Layout, each line ended by a line feed ("%016lX" stands for 16 upper-case
// hexadecimal digits):
//
//   [Error: <library file> doesn't have all the procedures]   (library unusable)
//   [Error %d initializing debug library]                      (engine did not start)
//   Unhandled <NAME> exception (0x%08X) in thread 0x%08X of <program path>
//   [Exception parameters: 0x%016lX ...]                       (memory faults only)
//   Fault address: 0x%016lX %02X:%08lX <module path>         (or without the location)
//   <empty>
//   Registers:
//   RAX:%016lX RBX:%016lX RCX:%016lX RDX:%016lX FLA:%016lX
//   RSI:%016lX RDI:%016lX RIP:%016lX RSP:%016lX RBP:%016lX
//   CS:%04X SS:%04X DS:%04X  ES:%04X  FS:%04X  GS:%04X
//    R8:%016lX  R9:%016lX R10:%016lX R11:%016lX
//   R12:%016lX R13:%016lX R14:%016lX R15:%016lX
//   <empty>
//   Call stack (libunwind):  |  Call stack (direct):
//   <column heading>
//   one line per frame, each followed by "\tParameters: 0x%016lx x4"
//   End of the exception report
//   <empty>
//
// A location is "section:offset": the number of the module's loadable
// segment (from 1, in program-header order) and the offset in it.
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

// What a report is made with. Everything is borrowed.
struct CrashReportSetup {
  const char* installDir = nullptr;  // null: start-up has not read it
  const char* programPath = "";      // the program's own full path
  platform::ProcessMemory* memory = nullptr;
  platform::SymbolLibrary* library = nullptr;  // null: none at hand
  const char* libraryFile = "";                // the library looked for, as the report names it
  // How loading the library went: a library found without all its entry
  // points is mentioned at the head of the report.
  platform::LibraryLoad libraryLoad = platform::LibraryLoad::kNotFound;
};

// The most frames a call stack lists: a runaway recursion would otherwise
// repeat one frame many thousand times.
inline constexpr int kMaxStackFrames = 256;

class CCrashReport {
 public:
  // Opens the report file for appending (the standard error stream when it
  // cannot be opened) and starts the symbol library.
  explicit CCrashReport(const CrashReportSetup& setup);
  // Closes the report file.
  virtual ~CCrashReport();
  CCrashReport(const CCrashReport&) = delete;
  CCrashReport& operator=(const CCrashReport&) = delete;

  void WriteReport(const platform::FaultRecord& fault);

  // The report's file: "<installDir>/<stem>.<extension>" or, without an
  // installation directory, "<program path up to the stem>.<extension>",
  // next to the program. The stem is the program's base name up to its
  // first dot. False when the name does not fit `size` bytes (a cut name
  // would name another file).
  static bool BuildFileName(const char* installDir, const char* programPath, const char* extension,
                            char* out, size_t size);

 private:
  void Write(const FixedText& text);
  void Write(const char* text);
  void WriteLocation(uint64_t address);
  void WriteRegisters(const platform::CpuRegisters& r);
  void WriteLibraryStack(const platform::FaultRecord& fault);
  void WriteDirectStack(const platform::FaultRecord& fault);
  void WriteParameters(uint64_t address);

  CrashReportSetup setup_;
  platform::SymbolLibrary* library_;  // null when none or it did not start
  platform::FileHandle stream_;
  bool ownsStream_;
};

}  // namespace lumisto::crash
