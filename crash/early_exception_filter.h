// EarlyExceptionFilter: the fault handler from the program's static
// initialisation until the service main installs MyExceptionHandler.
//
// It writes a two-line note, "korvane.<seconds since 1970>.dbg" in the
// current folder:
//
//   Exception: <NAME>
//   Buffer:
//
// and then hands the fault on to whatever handled it before the program
// started (the system's default action when nothing did). The heading
// "Buffer:" stands over an empty trace: the agent keeps none.
//
// The handler is installed by a process-wide object built during static
// initialisation, which also prepares the main thread; at exit that object
// puts back the actions from before the program started.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/faults.h"

namespace lumisto::crash {

// Writes the note and hands the fault on to the action kept at
// installation (the system's default action when there was none). Returns 0.
int EarlyExceptionFilter(const platform::FaultRecord& fault);

// "korvane.<now>.dbg"; false when it does not fit.
bool BuildEarlyNoteName(int64_t now, char* out, size_t size);
// Replaces `fileName` with the note for the exception `name`; false when the
// file cannot be created.
bool WriteEarlyNote(const char* fileName, const char* name);

// Whether the static installation took place (it always does in a program
// that links this filter).
bool EarlyExceptionFilterInstalled();

}  // namespace lumisto::crash
