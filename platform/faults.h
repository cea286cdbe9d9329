// Faults: what the system tells a thread that did something it must not (a
// bad memory access, a bad instruction, an arithmetic fault, a trap, an
// abort), described the way crash reports describe exceptions, and the
// process-wide handler that receives them.
//
// Everything here but installation and thread preparation is meant for use
// inside a fault handler: no call allocates or takes a lock. Each system
// translates its own faults into FaultRecords (platform/posix/fault_codes.h
// says how signals are translated).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumisto::platform {

// Exception codes, as crash reports of the agent show them on every system.
enum ExceptionCode : uint32_t {
  kGuardPage = 0x80000001,
  kDatatypeMisalignment = 0x80000002,
  kBreakpoint = 0x80000003,
  kSingleStep = 0x80000004,
  kAccessViolation = 0xC0000005,
  kInPageError = 0xC0000006,
  kInvalidHandle = 0xC0000008,
  kIllegalInstruction = 0xC000001D,
  kNoncontinuableException = 0xC0000025,
  kInvalidDisposition = 0xC0000026,
  kArrayBoundsExceeded = 0xC000008C,
  kFltDenormalOperand = 0xC000008D,
  kFltDivideByZero = 0xC000008E,
  kFltInexactResult = 0xC000008F,
  kFltInvalidOperation = 0xC0000090,
  kFltOverflow = 0xC0000091,
  kFltStackCheck = 0xC0000092,
  kFltUnderflow = 0xC0000093,
  kIntDivideByZero = 0xC0000094,
  kIntOverflow = 0xC0000095,
  kPrivInstruction = 0xC0000096,
  kStackOverflow = 0xC00000FD,
};

// The kind of access of a memory fault (its first parameter).
inline constexpr uint64_t kAccessRead = 0;
inline constexpr uint64_t kAccessWrite = 1;
inline constexpr uint64_t kAccessExecute = 8;

// The general registers of an x86-64 thread at the moment of the fault.
struct CpuRegisters {
  uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0;
  uint64_t rsi = 0, rdi = 0, rbp = 0, rsp = 0;
  uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
  uint64_t rip = 0, rflags = 0;
  uint16_t cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
};

// The most parameters a fault carries.
inline constexpr int kMaxFaultParameters = 15;

// One fault as the handler receives it.
struct FaultRecord {
  uint32_t code = 0;     // an ExceptionCode, or a number no name has
  uint64_t address = 0;  // the faulting instruction
  // Memory faults the processor raised carry two: the kind of access and
  // the address accessed. A system may hand on more of its own (up to
  // kMaxFaultParameters), in the order it gives them.
  int parameterCount = 0;
  uint64_t parameters[kMaxFaultParameters] = {};
  uint32_t threadId = 0;  // the system's identifier of the faulting thread
  // The status the process ends with when the handler ends it.
  int exitStatus = 0;
  CpuRegisters registers;
  // The interrupted thread's context in the system's own layout, for the
  // stack walker (platform/symbol_library.h).
  const void* context = nullptr;
  // The system's own description of the fault, for handing it on and for
  // the minidump writer.
  const void* system = nullptr;
};

using FaultHandler = void (*)(const FaultRecord& fault);

// Makes `handler` the process's fault handler. It runs on the thread's
// alternate stack where the thread has one, so that a stack overflow can be
// reported, and a fault inside it ends the process at once. With
// `keepPrevious`, what handled faults before is kept (by the first
// installation that asks) for PassFaultToPrevious and
// RestorePreviousFaultHandling. False when the handler could not be set.
bool InstallFaultHandler(FaultHandler handler, bool keepPrevious);

// Puts back the handling kept by InstallFaultHandler; nothing when none was
// kept.
void RestorePreviousFaultHandling();

// Hands a fault on to the handling kept by InstallFaultHandler, as the
// system would have: to a handler of the program's, or to the system's
// default action (which strikes as soon as the current handler returns).
// The kept handling is put back first, so that a fault that recurs goes
// straight to it.
void PassFaultToPrevious(const FaultRecord& fault);

// Gives the calling thread what the handler needs to report a fault in it,
// a stack overflow included. Idempotent; false when that could not be done.
bool PrepareThreadForFaults();

// The system's identifier of the calling thread.
uint32_t CurrentThreadId();

// Ends the process at once with `status`: no exit handlers, no flushing.
[[noreturn]] void EndProcess(int status);

}  // namespace lumisto::platform
