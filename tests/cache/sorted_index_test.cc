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

LogonRecord Record(uint32_t key, uint32_t time) {
  LogonRecord r;
  r.key = key;
  r.time = time;
  r.seen = time;
  r.account.text = time;  // tells the puts apart
  return r;
}

bool Put(CSortedIndex& index, const LogonRecord& record) {
  LogonRecord previous;
  bool had = false;
  return index.Put(record, &previous, &had);
}

// The records held (by key, each the last put), and the slots in the order
// of their puts, whatever was compacted on the way.
void ExpectAgreement(const CSortedIndex& index, const std::map<uint32_t, uint32_t>& expected) {
  ASSERT_EQ(index.Count(), expected.size());
  size_t i = 0;
  for (const auto& [key, put] : expected) {
    EXPECT_EQ(index.KeyAt(i), key);
    EXPECT_EQ(index.RecordAt(i).account.text, put);
    EXPECT_EQ(&index.Slot(index.SlotOf(i)), &index.RecordAt(i));
    ++i;
  }
  uint32_t last = 0;
  size_t held = 0;
  for (size_t s = 0; s < index.Slots(); ++s) {
    EXPECT_GE(index.Slot(s).time, last);
    last = index.Slot(s).time;
    if (!index.Slot(s).replaced()) ++held;
  }
  EXPECT_EQ(held, expected.size());
  EXPECT_EQ(index.ReplacedCount(), index.Slots() - held);
}

TEST(CSortedIndex, AgreesWithAnOrderedMapThroughReplacementsAndCompaction) {
  // A narrow key range makes replacements frequent: the slots run out
  // several times with most of them replaced, and are compacted.
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> key(0, 3000);
  CSortedIndex index;
  std::map<uint32_t, uint32_t> expected;
  for (uint32_t put = 1; put <= 100000; ++put) {
    const uint32_t k = key(random);
    LogonRecord previous;
    bool had = false;
    ASSERT_TRUE(index.Put(Record(k, put), &previous, &had));
    ASSERT_EQ(had, expected.count(k) != 0);
    if (had) {
      ASSERT_EQ(previous.account.text, expected[k]);
    }
    expected[k] = put;
    if (put % 25000 == 0) ExpectAgreement(index, expected);
  }
  ExpectAgreement(index, expected);
  EXPECT_EQ(index.CapacityForTest(), 20000u);  // compacted each time, never grown
  for (uint32_t k = 0; k <= 3001; ++k) {
    auto it = expected.find(k);
    const LogonRecord* found = index.Find(k);
    ASSERT_EQ(found != nullptr, it != expected.end()) << k;
    if (found != nullptr) {
      EXPECT_EQ(found->account.text, it->second);
    }
  }
  EXPECT_EQ(index.Find(0xFFFFFFFFu), nullptr);
}

TEST(CSortedIndex, ExtremeKeysOrderAsUnsigned) {
  CSortedIndex index;
  for (uint32_t k : {0x80000000u, 0u, 0xFFFFFFFFu, 1u, 0x7FFFFFFFu})
    ASSERT_TRUE(Put(index, Record(k, 1)));
  EXPECT_EQ(Keys(index), (std::vector<uint32_t>{0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}));
}

TEST(CSortedIndex, GrowsByTwentyThousandWhenFiveOrFewerSlotsAreFree) {
  CSortedIndex index;
  EXPECT_EQ(index.CapacityForTest(), 0u);
  ASSERT_TRUE(Put(index, Record(0, 1)));
  EXPECT_EQ(index.CapacityForTest(), 20000u);
  for (uint32_t k = 1; k < 19995; ++k) ASSERT_TRUE(Put(index, Record(k, 1)));
  EXPECT_EQ(index.CapacityForTest(), 20000u);  // 19995 entries, 5 free
  ASSERT_TRUE(Put(index, Record(19995, 1)));
  EXPECT_EQ(index.CapacityForTest(), 40000u);
  // Then by 20,000 again and again, until an eighth of the slots is more.
  size_t capacity = index.CapacityForTest();
  std::vector<size_t> growths;
  for (uint32_t k = 19996; k < 250000; ++k) {
    ASSERT_TRUE(Put(index, Record(k, 1)));
    if (index.CapacityForTest() != capacity) {
      growths.push_back(index.CapacityForTest() - capacity);
      EXPECT_EQ(index.Slots(), capacity - 4);  // at five free slots before the put
      capacity = index.CapacityForTest();
    }
  }
  EXPECT_EQ(growths, (std::vector<size_t>{20000, 20000, 20000, 20000, 20000, 20000, 20000, 22500,
                                          25312, 28476}));
  index.Reset();
  EXPECT_EQ(index.Count(), 0u);
  EXPECT_EQ(index.CapacityForTest(), 0u);
}

TEST(CSortedIndex, BulkBuildPutsSlotsInTimeOrderAndKeysInKeyOrder) {
  // Times in several runs of equal values, over the 16-bit halves the sort
  // works in; keys that are not in time order.
  const size_t n = 50000;
  std::vector<LogonRecord> records;
  for (size_t i = 0; i < n; ++i)
    records.push_back(Record(static_cast<uint32_t>(i * 7919u),
                             static_cast<uint32_t>((i * 40503u) % 70001u) << 12));
  std::vector<LogonRecord> descending = records;
  std::reverse(descending.begin(), descending.end());
  std::vector<LogonRecord> shuffled = records;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  for (const auto& input : {records, descending, shuffled}) {
    CSortedIndex built;
    ASSERT_TRUE(built.Reserve(input.size()));
    const size_t capacity = built.CapacityForTest();
    for (const LogonRecord& r : input) ASSERT_TRUE(built.Append(r));
    ASSERT_TRUE(built.Sort());
    EXPECT_EQ(built.CapacityForTest(), capacity);  // filled, never grown
    std::map<uint32_t, uint32_t> expected;
    for (const LogonRecord& r : records) expected[r.key] = r.account.text;
    ExpectAgreement(built, expected);
    for (size_t s = 0; s < n; ++s) EXPECT_EQ(built.Slot(s).account.text, built.Slot(s).time);
    EXPECT_EQ(built.Find(records[123].key)->time, records[123].time);
  }
}

TEST(CSortedIndex, BulkBuildRefusesDuplicateKeys) {
  for (const auto& keys :
       std::vector<std::vector<uint32_t>>{{9, 5, 5, 1}, {1, 5, 5, 9}, {5, 1, 9, 5}, {3, 3}}) {
    CSortedIndex index;
    for (uint32_t k : keys) ASSERT_TRUE(index.Append(Record(k, 1)));
    EXPECT_FALSE(index.Sort());
  }
}

TEST(CSortedIndex, FirstNotBelowFindsTheEndOfAPrefix) {
  CSortedIndex index;
  for (uint32_t t : {1u, 1u, 3u, 3u, 3u, 7u})
    ASSERT_TRUE(index.Append(Record(t * 100 + index.Slots(), t)));
  ASSERT_TRUE(index.Sort());
  for (const auto& [time, first] : std::vector<std::pair<uint32_t, size_t>>{
           {0, 0}, {1, 0}, {2, 2}, {3, 2}, {4, 5}, {7, 5}, {8, 6}}) {
    EXPECT_EQ(index.FirstNotBelow([t = time](const LogonRecord& r) { return r.time < t; }), first)
        << time;
  }
}

}  // namespace
}  // namespace lumisto
