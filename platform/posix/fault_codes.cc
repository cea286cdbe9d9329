#include "platform/posix/fault_codes.h"

#include <signal.h>

namespace lumisto::platform {

namespace {

// Reason codes not every C library names.
constexpr int kTrapBranch = 3;
constexpr int kTrapHardwareBreakpoint = 4;

uint64_t AccessKind(const SignalFault& fault) {
  // The processor's error code describes page faults only.
  bool pageFault = fault.code != SI_KERNEL;
  if (!pageFault) return kAccessRead;
  if (fault.pageFaultError & kPageFaultInstruction) return kAccessExecute;
  if (fault.pageFaultError & kPageFaultWrite) return kAccessWrite;
  return kAccessRead;
}

void SetMemoryParameters(const SignalFault& fault, FaultRecord* record) {
  if (!fault.fromKernel) return;
  record->parameterCount = 2;
  record->parameters[0] = AccessKind(fault);
  record->parameters[1] = fault.address;
}

uint32_t FloatingPointCode(int code, int signal) {
  switch (code) {
    case FPE_INTDIV:
      return kIntDivideByZero;
    case FPE_INTOVF:
      return kIntOverflow;
    case FPE_FLTDIV:
      return kFltDivideByZero;
    case FPE_FLTOVF:
      return kFltOverflow;
    case FPE_FLTUND:
      return kFltUnderflow;
    case FPE_FLTRES:
      return kFltInexactResult;
    case FPE_FLTINV:
      return kFltInvalidOperation;
    case FPE_FLTSUB:
      return kArrayBoundsExceeded;
    default:
      return static_cast<uint32_t>(signal);
  }
}

}  // namespace

void TranslateSignal(const SignalFault& fault, FaultRecord* out) {
  FaultRecord& record = *out;
  record.parameterCount = 0;
  switch (fault.signal) {
    case SIGSEGV:
      record.code = fault.inStackGuard ? kStackOverflow : kAccessViolation;
      SetMemoryParameters(fault, out);
      break;
    case SIGBUS:
      if (fault.code == BUS_ADRALN) {
        record.code = kDatatypeMisalignment;
      } else {
        record.code = kInPageError;
        SetMemoryParameters(fault, out);
      }
      break;
    case SIGILL:
      record.code = (fault.code == ILL_PRVOPC || fault.code == ILL_PRVREG) ? kPrivInstruction
                                                                           : kIllegalInstruction;
      break;
    case SIGFPE:
      record.code = fault.fromKernel ? FloatingPointCode(fault.code, fault.signal)
                                     : static_cast<uint32_t>(fault.signal);
      break;
    case SIGTRAP:
      record.code = (fault.code == TRAP_TRACE || fault.code == kTrapBranch ||
                     fault.code == kTrapHardwareBreakpoint)
                        ? kSingleStep
                        : kBreakpoint;
      break;
    default:
      record.code = static_cast<uint32_t>(fault.signal);
      break;
  }
}

}  // namespace lumisto::platform
