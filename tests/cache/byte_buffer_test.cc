#include "cache/byte_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace lumisto {
namespace {

TEST(CByteBuffer, GrowsByStepMultiples) {
  CByteBuffer buffer(16);
  ASSERT_TRUE(buffer.Allocate());
  EXPECT_EQ(buffer.capacity(), 16u);
  std::string fifteen(15, 'a');
  ASSERT_TRUE(buffer.Append(fifteen.data(), 15));  // 16 free > 15: in place
  EXPECT_EQ(buffer.capacity(), 16u);
  ASSERT_TRUE(buffer.AppendByte('b'));  // 1 free, not more than 1: grows by a step
  EXPECT_EQ(buffer.capacity(), 31u);    // used + one step
  std::string twenty(20, 'c');
  ASSERT_TRUE(buffer.Append(twenty.data(), 20));  // 16 free: smallest multiple above 36
  EXPECT_EQ(buffer.capacity(), 48u);
  size_t length = 0;
  OwnedBytes block = buffer.Detach(&length);
  ASSERT_EQ(length, 36u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.get()), length), fifteen + "b" + twenty);
  EXPECT_EQ(buffer.used(), 0u);
  EXPECT_EQ(buffer.data(), nullptr);
}

TEST(CByteBuffer, ExhaustionIsFalseAndLeavesContent) {
  CByteBuffer buffer(1024);
  buffer.SetAllocationLimitForTest(1024);
  ASSERT_TRUE(buffer.Allocate());
  std::string text(1000, 'z');
  ASSERT_TRUE(buffer.Append(text.data(), text.size()));
  EXPECT_FALSE(buffer.Append(text.data(), text.size()));
  EXPECT_EQ(buffer.used(), 1000u);
  EXPECT_TRUE(buffer.Append("x", 1));
}

TEST(CByteBuffer, StepIsFixedOnceAllocated) {
  CByteBuffer buffer;
  buffer.SetStep(1024);
  ASSERT_TRUE(buffer.Allocate());
  buffer.SetStep(7);
  EXPECT_EQ(buffer.capacity(), 1024u);
}

TEST(CByteBuffer, ReserveGrowsOnceToAStepMultiple) {
  CByteBuffer buffer(16);
  ASSERT_TRUE(buffer.Allocate());
  ASSERT_TRUE(buffer.Reserve(100));
  EXPECT_EQ(buffer.capacity(), 112u);
  ASSERT_TRUE(buffer.Reserve(50));  // already room: unchanged
  EXPECT_EQ(buffer.capacity(), 112u);
  std::string bytes(111, 'x');
  ASSERT_TRUE(buffer.Append(bytes.data(), 111));
  EXPECT_EQ(buffer.capacity(), 112u);
  buffer.SetAllocationLimitForTest(200);
  EXPECT_FALSE(buffer.Reserve(500));
  EXPECT_EQ(buffer.capacity(), 112u);
  EXPECT_EQ(buffer.used(), 111u);
}

}  // namespace
}  // namespace lumisto
