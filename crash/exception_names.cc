/*
 * Maps fault codes to names through a fixed table searched in order. NameException returns the
 * name of the first entry whose code matches. When no entry matches, it returns the caller's
 * fallback text instead.
 */
#include "crash/exception_names.h"

namespace lumisto::crash {

using namespace platform;

const ExceptionName kExceptionNames[] = {
    {kGuardPage, "GUARD_PAGE"},
    {kDatatypeMisalignment, "DATATYPE_MISALIGNMENT"},
    {kBreakpoint, "BREAKPOINT"},
    {kSingleStep, "SINGLE_STEP"},
    {kAccessViolation, "ACCESS_VIOLATION"},
    {kInPageError, "IN_PAGE_ERROR"},
    {kInvalidHandle, "INVALID_HANDLE"},
    {kIllegalInstruction, "ILLEGAL_INSTRUCTION"},
    {kNoncontinuableException, "NONCONTINUABLE_EXCEPTION"},
    {kInvalidDisposition, "INVALID_DISPOSITION"},
    {kArrayBoundsExceeded, "ARRAY_BOUNDS_EXCEEDED"},
    {kFltDenormalOperand, "FLT_DENORMAL_OPERAND"},
    {kFltDivideByZero, "FLT_DIVIDE_BY_ZERO"},
    {kFltInexactResult, "FLT_INEXACT_RESULT"},
    {kFltInvalidOperation, "FLT_INVALID_OPERATION"},
    {kFltOverflow, "FLT_OVERFLOW"},
    {kFltStackCheck, "FLT_STACK_CHECK"},
    {kFltUnderflow, "FLT_UNDERFLOW"},
    {kIntDivideByZero, "INT_DIVIDE_BY_ZERO"},
    {kIntOverflow, "INT_OVERFLOW"},
    {kPrivInstruction, "PRIV_INSTRUCTION"},
    {kStackOverflow, "STACK_OVERFLOW"},
};
// The count is derived from the array itself, so adding an entry updates it.
const size_t kExceptionNameCount = sizeof(kExceptionNames) / sizeof(kExceptionNames[0]);

const char* NameException(uint32_t code, const char* unknown) {
  // A linear scan over the table; if two entries shared a code, the first would win.
  for (size_t i = 0; i < kExceptionNameCount; ++i)
    if (kExceptionNames[i].code == code) return kExceptionNames[i].name;
  return unknown;
}

}  // namespace lumisto::crash
