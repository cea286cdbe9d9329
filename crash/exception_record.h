// A fault of this system (a signal with its reason code) described the way
// crash reports describe exceptions: a code, the address of the faulting
// instruction, and for memory faults the kind of access and the address.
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

#include "platform/fault_signals.h"

namespace lumisto::crash {

struct ExceptionRecord {
  uint32_t code = 0;
  uint64_t address = 0;  // the faulting instruction
  int parameterCount = 0;
  uint64_t parameters[2] = {0, 0};
};

inline constexpr uint64_t kAccessRead = 0;
inline constexpr uint64_t kAccessWrite = 1;
inline constexpr uint64_t kAccessExecute = 8;

ExceptionRecord ExceptionFromFault(const platform::FaultRecord& fault);

}  // namespace lumisto::crash
