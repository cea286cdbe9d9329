#include "crash/exception_record.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <string>

#include "crash/exception_names.h"

namespace lumisto::crash {
namespace {

TEST(ExceptionFromFault, SignalsAndReasonsMapToNamedCodes) {
  struct Case {
    int signal;
    int code;
    bool fromKernel;
    uint64_t pageFaultError;
    bool inStackGuard;
    const char* name;
    int parameterCount;
    uint64_t accessKind;
  };
  const uint64_t write = platform::kPageFaultWrite;
  const uint64_t fetch = platform::kPageFaultInstruction;
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, true, 0, false, "ACCESS_VIOLATION", 2, kAccessRead},
      {SIGSEGV, SEGV_ACCERR, true, write, false, "ACCESS_VIOLATION", 2, kAccessWrite},
      {SIGSEGV, SEGV_ACCERR, true, fetch, false, "ACCESS_VIOLATION", 2, kAccessExecute},
      {SIGSEGV, SI_KERNEL, true, write, false, "ACCESS_VIOLATION", 2, kAccessRead},
      {SIGSEGV, SEGV_MAPERR, true, write, true, "STACK_OVERFLOW", 2, kAccessWrite},
      {SIGSEGV, SI_USER, false, 0, false, "ACCESS_VIOLATION", 0, 0},
      {SIGBUS, BUS_ADRALN, true, 0, false, "DATATYPE_MISALIGNMENT", 0, 0},
      {SIGBUS, BUS_ADRERR, true, 0, false, "IN_PAGE_ERROR", 2, kAccessRead},
      {SIGBUS, BUS_OBJERR, true, write, false, "IN_PAGE_ERROR", 2, kAccessWrite},
      {SIGILL, ILL_ILLOPN, true, 0, false, "ILLEGAL_INSTRUCTION", 0, 0},
      {SIGILL, ILL_ILLOPC, true, 0, false, "ILLEGAL_INSTRUCTION", 0, 0},
      {SIGILL, ILL_PRVOPC, true, 0, false, "PRIV_INSTRUCTION", 0, 0},
      {SIGILL, ILL_PRVREG, true, 0, false, "PRIV_INSTRUCTION", 0, 0},
      {SIGFPE, FPE_INTDIV, true, 0, false, "INT_DIVIDE_BY_ZERO", 0, 0},
      {SIGFPE, FPE_INTOVF, true, 0, false, "INT_OVERFLOW", 0, 0},
      {SIGFPE, FPE_FLTDIV, true, 0, false, "FLT_DIVIDE_BY_ZERO", 0, 0},
      {SIGFPE, FPE_FLTOVF, true, 0, false, "FLT_OVERFLOW", 0, 0},
      {SIGFPE, FPE_FLTUND, true, 0, false, "FLT_UNDERFLOW", 0, 0},
      {SIGFPE, FPE_FLTRES, true, 0, false, "FLT_INEXACT_RESULT", 0, 0},
      {SIGFPE, FPE_FLTINV, true, 0, false, "FLT_INVALID_OPERATION", 0, 0},
      {SIGFPE, FPE_FLTSUB, true, 0, false, "ARRAY_BOUNDS_EXCEEDED", 0, 0},
      {SIGTRAP, SI_KERNEL, true, 0, false, "BREAKPOINT", 0, 0},  // int3
      {SIGTRAP, TRAP_BRKPT, true, 0, false, "BREAKPOINT", 0, 0},
      {SIGTRAP, TRAP_TRACE, true, 0, false, "SINGLE_STEP", 0, 0},
      {SIGTRAP, SI_TKILL, false, 0, false, "BREAKPOINT", 0, 0},
      {SIGABRT, SI_TKILL, false, 0, false, "UNKNOWN", 0, 0},
      {SIGFPE, SI_USER, false, 0, false, "UNKNOWN", 0, 0},
  };
  for (const Case& c : cases) {
    platform::FaultRecord fault;
    fault.signal = c.signal;
    fault.code = c.code;
    fault.fromKernel = c.fromKernel;
    fault.pageFaultError = c.pageFaultError;
    fault.inStackGuard = c.inStackGuard;
    fault.address = 0x1000;
    fault.registers.rip = 0x2000;
    ExceptionRecord record = ExceptionFromFault(fault);
    std::string label = std::to_string(c.signal) + "/" + std::to_string(c.code);
    EXPECT_STREQ(NameException(record.code, kUnknownInReport), c.name) << label;
    EXPECT_EQ(record.address, 0x2000u) << label;
    ASSERT_EQ(record.parameterCount, c.parameterCount) << label;
    if (c.parameterCount == 2) {
      EXPECT_EQ(record.parameters[0], c.accessKind) << label;
      EXPECT_EQ(record.parameters[1], 0x1000u) << label;
    }
  }
}

TEST(ExceptionFromFault, UnnamedSignalsCarryTheirNumber) {
  platform::FaultRecord fault;
  fault.signal = SIGABRT;
  fault.code = SI_TKILL;
  EXPECT_EQ(ExceptionFromFault(fault).code, static_cast<uint32_t>(SIGABRT));
}

TEST(ExceptionNames, TwentyTwoNamesWithTheirCodes) {
  ASSERT_EQ(kExceptionNameCount, 22u);
  std::set<uint32_t> codes;
  for (size_t i = 0; i < kExceptionNameCount; ++i) codes.insert(kExceptionNames[i].code);
  EXPECT_EQ(codes.size(), 22u);
  EXPECT_STREQ(NameException(0xC0000005, kUnknownInReport), "ACCESS_VIOLATION");
  EXPECT_STREQ(NameException(0xC00000FD, kUnknownInReport), "STACK_OVERFLOW");
  EXPECT_STREQ(NameException(0x80000001, kUnknownInReport), "GUARD_PAGE");
  EXPECT_STREQ(NameException(0xC0000026, kUnknownInReport), "INVALID_DISPOSITION");
  EXPECT_STREQ(NameException(0xE06D7363, kUnknownInReport), "UNKNOWN");
  EXPECT_STREQ(NameException(0xE06D7363, kUnknownInNote), "UNKNOWN_EXCEPTION");
}

}  // namespace
}  // namespace lumisto::crash
