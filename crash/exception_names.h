// Exceptions as crash reports and notes name them: each kind of fault has a
// name and a 32-bit code, and the report shows both. The codes are those
// that administrators and developers already know from crash reports of the
// agent on other systems; a fault of this system is given the code whose
// meaning fits it (exception_record.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumisto::crash {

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

struct ExceptionName {
  uint32_t code;
  const char* name;
};

// The 22 named exceptions.
extern const ExceptionName kExceptionNames[];
extern const size_t kExceptionNameCount;

// What a crash report and an early note call a code outside the list.
inline constexpr const char* kUnknownInReport = "UNKNOWN";
inline constexpr const char* kUnknownInNote = "UNKNOWN_EXCEPTION";

// The name of `code`, or `unknown` when it has none.
const char* NameException(uint32_t code, const char* unknown);

}  // namespace lumisto::crash
