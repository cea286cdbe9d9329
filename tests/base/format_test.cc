#include "base/format.h"

#include <gtest/gtest.h>

#include <string>

namespace lumisto {
namespace {

TEST(FormatBounded, CutsAtTheBufferSize) {
  EXPECT_EQ(FormatBounded(kMessageBufferSize, "%s-%d", "a", 5), "a-5");
  EXPECT_EQ(FormatBounded(8, "%s", "0123456789"), "0123456");
  EXPECT_EQ(FormatBounded(kMessageBufferSize, "%s", std::string(400, 'y').c_str()).size(), 255u);
}

}  // namespace
}  // namespace lumisto
