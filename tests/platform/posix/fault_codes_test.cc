/*
 * Checks that TranslateSignal turns a SignalFault into a FaultRecord with a named exception code.
 * The fault gives the signal, its reason code, whether the kernel sent it, the page-fault error
 * bits, whether the address lies in a stack guard, and the address. For memory faults the record
 * also carries two parameters: the kind of access and the faulting address.
 */
#include "platform/posix/fault_codes.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <string>

namespace lumisto::platform {
namespace {

TEST(TranslateSignal, SignalsAndReasonsMapToNamedCodes) {
  struct Case {
    int signal;
    int reason;
    bool fromKernel;
    uint64_t pageFaultError;
    bool inStackGuard;
    uint32_t exception;
    int parameterCount;
    uint64_t accessKind;
  };
  // These page-fault error bits decide whether a kernel-reported access counts as a write or an
  // instruction fetch; with neither bit set it is a read.
  const uint64_t write = kPageFaultWrite;
  const uint64_t fetch = kPageFaultInstruction;
  // Worked rows: with SI_KERNEL the access is a read even though the write bit is set. A fault in
  // the stack guard becomes a stack overflow and keeps its write kind. BUS_ADRALN and any signal
  // sent by a process (SI_USER, SI_TKILL) carry no parameters. SIGTRAP sent by tkill still counts
  // as a breakpoint, while SIGABRT and a user-sent SIGFPE fall back to their signal numbers.
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, true, 0, false, kAccessViolation, 2, kAccessRead},
      {SIGSEGV, SEGV_ACCERR, true, write, false, kAccessViolation, 2, kAccessWrite},
      {SIGSEGV, SEGV_ACCERR, true, fetch, false, kAccessViolation, 2, kAccessExecute},
      {SIGSEGV, SI_KERNEL, true, write, false, kAccessViolation, 2, kAccessRead},
      {SIGSEGV, SEGV_MAPERR, true, write, true, kStackOverflow, 2, kAccessWrite},
      {SIGSEGV, SI_USER, false, 0, false, kAccessViolation, 0, 0},
      {SIGBUS, BUS_ADRALN, true, 0, false, kDatatypeMisalignment, 0, 0},
      {SIGBUS, BUS_ADRERR, true, 0, false, kInPageError, 2, kAccessRead},
      {SIGBUS, BUS_OBJERR, true, write, false, kInPageError, 2, kAccessWrite},
      {SIGILL, ILL_ILLOPN, true, 0, false, kIllegalInstruction, 0, 0},
      {SIGILL, ILL_ILLOPC, true, 0, false, kIllegalInstruction, 0, 0},
      {SIGILL, ILL_PRVOPC, true, 0, false, kPrivInstruction, 0, 0},
      {SIGILL, ILL_PRVREG, true, 0, false, kPrivInstruction, 0, 0},
      {SIGFPE, FPE_INTDIV, true, 0, false, kIntDivideByZero, 0, 0},
      {SIGFPE, FPE_INTOVF, true, 0, false, kIntOverflow, 0, 0},
      {SIGFPE, FPE_FLTDIV, true, 0, false, kFltDivideByZero, 0, 0},
      {SIGFPE, FPE_FLTOVF, true, 0, false, kFltOverflow, 0, 0},
      {SIGFPE, FPE_FLTUND, true, 0, false, kFltUnderflow, 0, 0},
      {SIGFPE, FPE_FLTRES, true, 0, false, kFltInexactResult, 0, 0},
      {SIGFPE, FPE_FLTINV, true, 0, false, kFltInvalidOperation, 0, 0},
      {SIGFPE, FPE_FLTSUB, true, 0, false, kArrayBoundsExceeded, 0, 0},
      {SIGTRAP, SI_KERNEL, true, 0, false, kBreakpoint, 0, 0},  // int3
      {SIGTRAP, TRAP_BRKPT, true, 0, false, kBreakpoint, 0, 0},
      {SIGTRAP, TRAP_TRACE, true, 0, false, kSingleStep, 0, 0},
      {SIGTRAP, SI_TKILL, false, 0, false, kBreakpoint, 0, 0},
      {SIGABRT, SI_TKILL, false, 0, false, SIGABRT, 0, 0},
      {SIGFPE, SI_USER, false, 0, false, SIGFPE, 0, 0},
  };
  for (const Case& c : cases) {
    SignalFault fault;
    fault.signal = c.signal;
    fault.code = c.reason;
    fault.fromKernel = c.fromKernel;
    fault.pageFaultError = c.pageFaultError;
    fault.inStackGuard = c.inStackGuard;
    // A fixed address, so that the second parameter shows it is passed through unchanged.
    fault.address = 0x1000;
    FaultRecord record;
    TranslateSignal(fault, &record);
    std::string label = std::to_string(c.signal) + "/" + std::to_string(c.reason);
    EXPECT_EQ(record.code, c.exception) << label;
    // ASSERT ends the test on a wrong count, before the parameters are compared.
    ASSERT_EQ(record.parameterCount, c.parameterCount) << label;
    if (c.parameterCount == 2) {
      EXPECT_EQ(record.parameters[0], c.accessKind) << label;
      EXPECT_EQ(record.parameters[1], 0x1000u) << label;
    }
  }
}

// Only the signal and reason are set here; every other field keeps SignalFault's defaults, and the
// code is still the raw signal number.
TEST(TranslateSignal, UnnamedSignalsCarryTheirNumber) {
  SignalFault fault;
  fault.signal = SIGABRT;
  fault.code = SI_TKILL;
  FaultRecord record;
  TranslateSignal(fault, &record);
  EXPECT_EQ(record.code, static_cast<uint32_t>(SIGABRT));
}

}  // namespace
}  // namespace lumisto::platform
