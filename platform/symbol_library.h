// The symbolizing library: walks a crashed thread's stack through the
// unwind tables of its modules and names the function of each frame.
//
// It is looked for at run time, so that the agent runs without it: the
// crash report then falls back to its own frame-pointer walk. Loading
// happens in ordinary code (at installation of the crash handler); a walk
// runs inside the fault handler and neither allocates nor takes a lock of
// the process's own. One walk at a time (callers serialise with the crash
// lock).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumisto::platform {

// One frame of a walk.
struct WalkFrame {
  uintptr_t pc = 0;     // the faulting instruction, then each return address
  uintptr_t frame = 0;  // the frame's canonical address: the stack just above its
                        // return address (the stack pointer for the outermost frame)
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
  // Starts the engine on the calling thread; 0, or the library's error code.
  virtual int Start() = 0;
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
};

}  // namespace lumisto::platform
