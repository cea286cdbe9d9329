#include "cache/sorted_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace lumisto {
namespace {

std::vector<uint32_t> Keys(const CSortedIndex& index) {
  std::vector<uint32_t> keys;
  for (size_t i = 0; i < index.Count(); ++i) keys.push_back(index.KeyAt(i));
  return keys;
}

TEST(CSortedIndex, AgreesWithAnOrderedMap) {
  // A narrow key range makes replacements frequent.
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> key(0, 3000);
  std::vector<LogonRecord> records(5000);
  CSortedIndex index;
  std::map<uint32_t, LogonRecord*> expected;
  for (auto& record : records) {
    uint32_t k = key(random);
    ASSERT_TRUE(index.Insert(k, &record));
    expected[k] = &record;
  }
  ASSERT_EQ(index.Count(), expected.size());
  size_t i = 0;
  for (const auto& [k, record] : expected) {
    EXPECT_EQ(index.KeyAt(i), k);
    EXPECT_EQ(index.RecordAt(i), record);
    ++i;
  }
  for (uint32_t k = 0; k <= 3001; ++k) {
    auto it = expected.find(k);
    EXPECT_EQ(index.Find(k), it == expected.end() ? nullptr : it->second) << k;
  }
  EXPECT_EQ(index.Find(0xFFFFFFFFu), nullptr);
}

TEST(CSortedIndex, ExtremeKeysOrderAsUnsigned) {
  LogonRecord r;
  CSortedIndex index;
  for (uint32_t k : {0x80000000u, 0u, 0xFFFFFFFFu, 1u, 0x7FFFFFFFu})
    ASSERT_TRUE(index.Insert(k, &r));
  EXPECT_EQ(Keys(index), (std::vector<uint32_t>{0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}));
}

TEST(CSortedIndex, GrowsByTwentyThousandWhenFiveOrFewerSlotsAreFree) {
  LogonRecord r;
  CSortedIndex index;
  EXPECT_EQ(index.CapacityForTest(), 0u);
  ASSERT_TRUE(index.Insert(0, &r));
  EXPECT_EQ(index.CapacityForTest(), 20000u);
  for (uint32_t k = 1; k < 19995; ++k) ASSERT_TRUE(index.Insert(k, &r));
  EXPECT_EQ(index.CapacityForTest(), 20000u);  // 19995 entries, 5 free
  ASSERT_TRUE(index.Insert(19995, &r));
  EXPECT_EQ(index.CapacityForTest(), 40000u);
  index.Reset();
  EXPECT_EQ(index.Count(), 0u);
  EXPECT_EQ(index.CapacityForTest(), 0u);
}

TEST(CSortedIndex, BulkBuildGivesTheSameIndexInAnyInputOrder) {
  std::vector<uint32_t> keys(50000);
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<uint32_t>(i * 7919u);
  std::vector<LogonRecord> records(keys.size());
  CSortedIndex inserted;
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(inserted.Insert(keys[i], &records[i]));

  auto descending = keys;
  std::reverse(descending.begin(), descending.end());
  auto shuffled = keys;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  for (const auto& order : {keys, descending, shuffled}) {
    CSortedIndex built;
    for (uint32_t k : order) ASSERT_TRUE(built.Append(k, &records[k / 7919u]));
    ASSERT_TRUE(built.Sort());
    ASSERT_EQ(built.Count(), inserted.Count());
    for (size_t i = 0; i < built.Count(); ++i) {
      ASSERT_EQ(built.KeyAt(i), inserted.KeyAt(i));
      ASSERT_EQ(built.RecordAt(i), inserted.RecordAt(i));
    }
    EXPECT_EQ(built.Find(keys[123]), &records[123]);
  }
}

TEST(CSortedIndex, BulkBuildRefusesDuplicateKeys) {
  LogonRecord r;
  for (const auto& order :
       std::vector<std::vector<uint32_t>>{{9, 5, 5, 1}, {1, 5, 5, 9}, {5, 1, 9, 5}, {3, 3}}) {
    CSortedIndex index;
    for (uint32_t k : order) ASSERT_TRUE(index.Append(k, &r));
    EXPECT_FALSE(index.Sort());
    EXPECT_EQ(index.Count(), order.size());  // left for the owner to free
  }
}

}  // namespace
}  // namespace lumisto
