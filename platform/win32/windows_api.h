// <windows.h> for the Windows side of the platform layer and its tests.
//
// windows.h names its text calls through macros that pick the A or W form
// (RegisterEventSource is RegisterEventSourceA or RegisterEventSourceW).
// The platform interfaces name their methods after the calls they stand
// for, so a file that sees both would have the macros rename the methods in
// it alone, and a class would not match its own declaration elsewhere. The
// macros whose names the interfaces use are undone here; code calls the A
// forms by their own names. Include this instead of <windows.h>.
#pragma once

#include <windows.h>

#undef RegisterEventSource
#undef ReportEvent
#undef ReplaceFile
#undef StartServiceCtrlDispatcher
#undef RegisterServiceCtrlHandler
