// Exceptions as crash reports and notes name them: each kind of fault has a
// name and a 32-bit code, and the report shows both. The codes are those
// that administrators and developers already know from crash reports of the
// agent on other systems; a fault of this system is given the code whose
// meaning fits it (platform/faults.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/faults.h"

namespace lumisto::crash {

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
