// A symbolizing library: walks a crashed thread's stack through the unwind
// tables of its modules, names the function of each frame and, where the
// library has one, writes a minidump.
//
// A system offers its libraries in the order a crash report tries them
// (platform::System::symbols); the first that loads with every entry point
// and starts is the one the report uses. They are looked for at run time,
// so that the agent runs without them: the crash report then falls back to
// its own frame-pointer walk. Loading happens in ordinary code (at
// installation of the crash handler); everything else runs inside the
// fault handler. One report at a time (callers serialise with the crash
// lock).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/crash_file.h"
#include "platform/faults.h"

namespace lumisto::platform {

// One frame of a walk.
struct WalkFrame {
  uintptr_t pc = 0;     // the faulting instruction, then each return address
  uintptr_t frame = 0;  // the frame's canonical address: the stack just above its
                        // return address (the stack pointer for the outermost frame)
  // The four parameter words of the frame where the library finds them
  // itself; otherwise the report reads the four words at `frame`.
  bool hasParameters = false;
  uint64_t parameters[4] = {0, 0, 0, 0};
};

enum class LibraryLoad {
  kLoaded,
  kNotFound,           // the library is not installed
  kMissingProcedures,  // it is, but lacks an entry point the walk needs
};

class SymbolLibrary {
 public:
  virtual ~SymbolLibrary() = default;
  // Looks for the library and its entry points; ordinary code only (the
  // crash handler's installation), never inside a fault handler.
  virtual LibraryLoad Load() = 0;
  // The library's file as a report names it when it lacks an entry point.
  virtual const char* FileName() const = 0;
  // The library's short name, which titles the report's call stack.
  virtual const char* Name() const = 0;
  // Starts the engine on the calling thread; false with the library's error
  // code in `*error` when it cannot.
  virtual bool Start(int* error) = 0;
  // Ends what Start began; nothing where there is nothing to end.
  virtual void Stop() = 0;
  // Places the walk at the faulting thread's context (FaultRecord::context,
  // in the system's own layout). False
  // when the library cannot start there.
  virtual bool BeginWalk(const void* context) = 0;
  // The next frame of the walk, the first one first; false when the walk
  // is over (no more frames, or the library cannot step further).
  virtual bool NextFrame(WalkFrame* frame) = 0;
  // The name of the function of the frame last returned by NextFrame and
  // the frame's distance from its start; false when the modules hold no
  // name for it.
  virtual bool FrameSymbol(char* name, size_t size, uint64_t* displacement) = 0;

  // Whether the library can write a minidump of the process (a snapshot of
  // its threads and memory for a debugger); false where it has no writer.
  virtual bool HasMinidumpWriter() const = 0;
  // Writes the minidump of the process as it stands at `fault` into `file`;
  // false when it could not be written whole.
  virtual bool WriteMinidump(FileHandle file, const FaultRecord& fault) = 0;
};

}  // namespace lumisto::platform
