// Faults: the signals by which the system tells a thread that it did
// something it must not (bad memory access, bad instruction, arithmetic
// fault, trap, abort), and what the crash reporter needs to describe one.
//
// Everything here is meant for use inside a fault handler: no call below
// allocates or takes a lock once installation is done. Installation and the
// per-thread preparation run in ordinary code.
//
// Owned state: the process-wide signal actions of the six fault signals, and
// for each prepared thread an alternate signal stack (freed when the thread
// ends) and the recorded bounds of its stack.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>

namespace lumisto::platform {

// The general registers of an x86-64 thread at the moment of the fault.
struct CpuRegisters {
  uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0;
  uint64_t rsi = 0, rdi = 0, rbp = 0, rsp = 0;
  uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
  uint64_t rip = 0, rflags = 0;
  uint16_t cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
};

// Page-fault error code bits of this architecture (the kind of access).
inline constexpr uint64_t kPageFaultWrite = 0x2;
inline constexpr uint64_t kPageFaultInstruction = 0x10;

// One fault as the handler receives it.
struct FaultRecord {
  int signal = 0;
  int code = 0;                 // si_code: why the signal was sent
  bool fromKernel = false;      // raised by the processor, not sent by a process
  uintptr_t address = 0;        // si_addr: the memory or instruction at fault
  uint64_t pageFaultError = 0;  // the processor's error code, for memory faults
  bool inStackGuard = false;    // the address lies in the guard area below the thread's stack
  uint32_t threadId = 0;
  CpuRegisters registers;
  const siginfo_t* info = nullptr;  // the signal's own description, for handing it on
  const void* context = nullptr;    // the interrupted thread's ucontext_t, for stack walkers
};

// The six fault signals, in the order they are installed.
inline constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
inline constexpr size_t kFaultSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

using FaultHandler = void (*)(const FaultRecord& fault);

// The actions that were in place for the six signals before an installation.
struct SavedFaultActions {
  struct sigaction actions[kFaultSignalCount];
  bool saved = false;
};

// Makes `handler` the process's handler of the six fault signals. It runs on
// the thread's alternate signal stack where the thread has one, with all six
// signals blocked, so that a fault inside the handler ends the process at
// once with the system's default action. `previous`, when given, receives
// the actions replaced. False when an action could not be set.
bool InstallFaultHandler(FaultHandler handler, SavedFaultActions* previous);

// Puts saved actions back in place.
void RestoreFaultActions(const SavedFaultActions& saved);

// Hands a fault on to the action that `saved` holds for its signal, as the
// system would have: a handler function is called with the original signal
// information; the default action is taken by raising the signal again with
// the default disposition, so that it strikes as soon as the current handler
// returns. The saved action is put back first, so that a fault that recurs
// goes straight to it.
void PassFaultOn(const SavedFaultActions& saved, const FaultRecord& fault);

// Gives the calling thread an alternate signal stack (so that a stack
// overflow can still be reported) and records the bounds of its stack (so
// that the report can tell an overflow from another bad access). Idempotent;
// false when the stack could not be set up.
bool PrepareThreadForFaults();

// The system's identifier of the calling thread.
uint32_t CurrentThreadId();

// Ends the process at once with `status`: no exit handlers, no flushing.
[[noreturn]] void EndProcess(int status);

}  // namespace lumisto::platform
