// Faults on Windows: structured exceptions that nothing handled, as the
// process's unhandled-exception filter (SetUnhandledExceptionFilter)
// receives them.
#pragma once

#include "platform/faults.h"
#include "platform/win32/windows_api.h"

namespace lumisto::platform {

// What FaultRecord::system points to on Windows: the exception as the
// system handed it to the filter, and what the filter is to return to the
// system (EXCEPTION_CONTINUE_SEARCH unless the fault was handed on to a
// filter that answered otherwise).
struct Win32ExceptionDelivery {
  EXCEPTION_POINTERS* pointers = nullptr;
  LONG result = EXCEPTION_CONTINUE_SEARCH;
};

// Fills `fault` from the exception record and the x86-64 context: the code,
// the exception address, the record's parameters (at most
// kMaxFaultParameters), the registers, and the exit status the process
// ends with when the handler ends it (the exception code, as when the
// system ends a process for an unhandled exception). `context` is pointed
// to the context record itself. Thread and delivery are left to the caller.
void TranslateException(const EXCEPTION_RECORD& record, const CONTEXT& context, FaultRecord* fault);

}  // namespace lumisto::platform
