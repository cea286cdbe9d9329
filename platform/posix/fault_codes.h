// A fault signal with its reason code, described the way crash reports
// describe exceptions: a code and, for memory faults, the kind of access and
// the address.
//
//   signal   reason                            exception (parameters)
//   SIGSEGV  in the guard below a stack        STACK_OVERFLOW (kind, address)
//   SIGSEGV  any other                         ACCESS_VIOLATION (kind, address)
//   SIGBUS   misaligned address                DATATYPE_MISALIGNMENT
//   SIGBUS   any other (beyond a mapped file,  IN_PAGE_ERROR (kind, address)
//            hardware memory error)
//   SIGILL   privileged opcode or register     PRIV_INSTRUCTION
//   SIGILL   any other                         ILLEGAL_INSTRUCTION
//   SIGFPE   integer divide by zero / overflow INT_DIVIDE_BY_ZERO / INT_OVERFLOW
//   SIGFPE   floating-point divide by zero,    FLT_DIVIDE_BY_ZERO, FLT_OVERFLOW,
//            overflow, underflow, inexact,     FLT_UNDERFLOW, FLT_INEXACT_RESULT,
//            invalid, subscript out of range   FLT_INVALID_OPERATION, ARRAY_BOUNDS_EXCEEDED
//   SIGTRAP  trace, hardware breakpoint, branch SINGLE_STEP
//   SIGTRAP  any other (int3, a breakpoint)    BREAKPOINT
//   any other (SIGABRT, an unknown SIGFPE)     the signal number, which no name has
//
// The kind of access is 0 read, 1 write, 8 instruction fetch. Parameters
// come only with faults the processor raised: a signal sent by a process
// (kill, raise, abort) has none.
#pragma once

#include <cstdint>

#include "platform/faults.h"

namespace lumisto::platform {

// Page-fault error code bits of this architecture (the kind of access).
inline constexpr uint64_t kPageFaultWrite = 0x2;
inline constexpr uint64_t kPageFaultInstruction = 0x10;

// What a fault signal tells about its fault.
struct SignalFault {
  int signal = 0;
  int code = 0;                 // si_code: why the signal was sent
  bool fromKernel = false;      // raised by the processor, not sent by a process
  uintptr_t address = 0;        // si_addr: the memory or instruction at fault
  uint64_t pageFaultError = 0;  // the processor's error code, for memory faults
  bool inStackGuard = false;    // the address lies in the guard area below the thread's stack
};

// Sets the code and the parameters of `record` from the signal.
void TranslateSignal(const SignalFault& signal, FaultRecord* record);

}  // namespace lumisto::platform
