#include "crash/exception_names.h"

#include <gtest/gtest.h>

#include <set>

namespace lumisto::crash {
namespace {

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
