// The debug help libraries of Windows as the crash report's symbolizing
// libraries: DBGHELP.DLL, and the older IMAGEHLP.DLL where that is not
// usable. Loaded at run time and looked up by name.
#pragma once

#include <memory>

#include "platform/symbol_library.h"

namespace lumisto::platform {

// Which library, and which of its entry points, a Win32DebugLibrary uses.
struct DebugLibraryKind {
  const char* name;      // titles the report's call stack
  const char* fileName;  // loaded by this name
  // Look first for the file in the program's own folder, then by name alone
  // (the system's search order).
  bool besideProgramFirst;
  // The entry points, looked up by name: engine start, engine clean-up,
  // set options, get options, load module, stack walk, function table
  // access, module base, symbol from address; all required (the load-module
  // one is never called). Then the minidump writer, not required; null:
  // not looked for.
  const char* entryPoints[9];
  const char* minidumpWriter;
};

// DBGHELP.DLL, beside the program first; with its minidump writer.
extern const DebugLibraryKind kDebugHelpLibrary;
// IMAGEHLP.DLL by name; no minidump writer.
extern const DebugLibraryKind kImageHelpLibrary;

// Walks with StackWalk64 for an x86-64 machine from the faulting thread's
// context (program counter RIP, frame address RBP, stack address RSP),
// names frames with the symbol-from-address entry point (a record of 512
// characters of name, its size field the whole buffer), and writes
// minidumps of type 1 (with data segments) with the thread's exception.
//
// The symbol engine starts with the search path ".;<program folder>;
// %_NT_SYMBOL_PATH%;%_NT_ALTERNATE_SYMBOL_PATH%;%SYSTEMROOT%" (the last
// three as they stand) and the options the report wants (undecorated names
// off, deferred loads and no error boxes on), loading the symbols of every
// module of the process. Everything but Load runs inside the fault handler
// and allocates nothing of the process's own.
class Win32DebugLibrary : public SymbolLibrary {
 public:
  explicit Win32DebugLibrary(const DebugLibraryKind& kind);
  ~Win32DebugLibrary() override;
  Win32DebugLibrary(const Win32DebugLibrary&) = delete;
  Win32DebugLibrary& operator=(const Win32DebugLibrary&) = delete;

  LibraryLoad Load() override;
  // "dbghelp.dll" for both libraries: the report's message for a library
  // without all its entry points names it so whichever was loaded.
  const char* FileName() const override { return "dbghelp.dll"; }
  const char* Name() const override { return kind_.name; }
  bool Start(int* error) override;
  void Stop() override;
  bool BeginWalk(const void* context) override;
  bool NextFrame(WalkFrame* frame) override;
  bool FrameSymbol(char* name, size_t size, uint64_t* displacement) override;
  bool HasMinidumpWriter() const override;
  bool WriteMinidump(FileHandle file, const FaultRecord& fault) override;

 private:
  struct State;
  const DebugLibraryKind kind_;
  std::unique_ptr<State> state_;  // allocated at construction: nothing during a report
};

}  // namespace lumisto::platform
