// Running a step of a fault handler that may never return.
//
// A fault handler must sometimes call code that is not made for it (the
// event log, which allocates and locks). When the thread that crashed held
// what that code needs, the call would wait for ever. CallWithDeadline runs
// the step under a timer of the calling thread's own; when the timer fires
// first, the thread jumps out of the step and carries on. Whatever the step
// held then stays held: the caller must not use it again (the process is
// about to end).
#pragma once

#include <cstdint>

namespace lumisto::platform {

// Runs `step(arg)` on the calling thread; true when it returned within `ms`
// milliseconds, false when it was abandoned or no timer could be set (then
// it was not run).
bool CallWithDeadline(void (*step)(void*), void* arg, uint32_t ms);

}  // namespace lumisto::platform
