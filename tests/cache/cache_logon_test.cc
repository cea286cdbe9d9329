#include "cache/cache_logon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cache/address.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/real_system.h"

namespace lumisto {
namespace {

using testing::Ip;

class CacheLogonTest : public ::testing::Test {
 protected:
  testing::FakeClock clock_{1000};
  CCacheLogon cache_{clock_, *testing::RealSystem().files};

  std::vector<uint8_t> Serialized(uint32_t since, bool withTimes) {
    OwnedBytes block;
    size_t length = 99;
    EXPECT_TRUE(cache_.Serialize(since, withTimes, &block, &length));
    return std::vector<uint8_t>(block.get(), block.get() + length);
  }
};

TEST_F(CacheLogonTest, EmptyCacheSerializesToSinceBigEndian) {
  EXPECT_EQ(Serialized(0x01020304, false), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(Serialized(0x01020304, true), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(CacheLogonTest, EntryBytesWithAndWithoutTimes) {
  clock_.Set(1113264000);  // 0x425B0F80
  ASSERT_TRUE(cache_.Update("D\\bob", Ip(10, 0, 0, 2)));
  EXPECT_EQ(Serialized(0, false), (std::vector<uint8_t>{0x42, 0x5B, 0x0F, 0x80, 0x44, 0x5C, 0x62,
                                                        0x6F, 0x62, 0x2B, 0x0A, 0x00, 0x00, 0x02}));
  EXPECT_EQ(Serialized(0, true),
            (std::vector<uint8_t>{0x42, 0x5B, 0x0F, 0x80, 0x44, 0x5C, 0x62, 0x6F, 0x62, 0x2B, 0x0A,
                                  0x00, 0x00, 0x02, 0x80, 0x0F, 0x5B, 0x42}));
}

TEST_F(CacheLogonTest, LastUpdateOfAnAddressWins) {
  ASSERT_TRUE(cache_.Update("D\\alice", Ip(10, 0, 0, 2)));
  clock_.Set(2000);
  ASSERT_TRUE(cache_.Update("D\\bob", Ip(10, 0, 0, 2)));
  EXPECT_EQ(cache_.CountForTest(), 1u);
  auto bytes = Serialized(0, true);
  std::vector<uint8_t> expected{0, 0, 0x07, 0xD0};
  for (char c : std::string("D\\bob+")) expected.push_back(static_cast<uint8_t>(c));
  expected.insert(expected.end(), {10, 0, 0, 2, 0xD0, 0x07, 0, 0});
  EXPECT_EQ(bytes, expected);
}

TEST_F(CacheLogonTest, EntriesGoOutInDescendingKeyOrder) {
  ASSERT_TRUE(cache_.Update("A", Ip(192, 168, 1, 1)));
  ASSERT_TRUE(cache_.Update("B", Ip(10, 0, 0, 2)));
  ASSERT_TRUE(cache_.Update("C", Ip(192, 168, 1, 2)));
  auto bytes = Serialized(0, false);
  std::vector<uint8_t> expected{0, 0, 0x03, 0xE8};
  expected.insert(expected.end(), {'C', '+', 192, 168, 1, 2});
  expected.insert(expected.end(), {'B', '+', 10, 0, 0, 2});
  expected.insert(expected.end(), {'A', '+', 192, 168, 1, 1});
  EXPECT_EQ(bytes, expected);
}

TEST_F(CacheLogonTest, SinceServesItsOwnSecondAgainAndNewestIsTheGreatestTime) {
  clock_.Set(100);
  ASSERT_TRUE(cache_.Update("old", Ip(10, 0, 0, 1)));
  clock_.Set(200);
  ASSERT_TRUE(cache_.Update("middle", Ip(10, 0, 0, 3)));
  clock_.Set(300);
  ASSERT_TRUE(cache_.Update("newest", Ip(10, 0, 0, 2)));

  // A time equal to since is served: the entries go out in key order.
  std::vector<uint8_t> expected{0, 0, 1, 0x2C};
  expected.insert(expected.end(), {'m', 'i', 'd', 'd', 'l', 'e', '+', 10, 0, 0, 3});
  expected.insert(expected.end(), {'n', 'e', 'w', 'e', 's', 't', '+', 10, 0, 0, 2});
  EXPECT_EQ(Serialized(200, false), expected);
  EXPECT_EQ(Serialized(199, false), expected);
  // The newest second alone.
  EXPECT_EQ(Serialized(300, false),
            (std::vector<uint8_t>{0, 0, 1, 0x2C, 'n', 'e', 'w', 'e', 's', 't', '+', 10, 0, 0, 2}));
  // Nothing that late: the header alone, equal to since.
  clock_.Set(400);
  EXPECT_EQ(Serialized(301, false), (std::vector<uint8_t>{0, 0, 1, 0x2D}));
  EXPECT_EQ(Serialized(400, false), (std::vector<uint8_t>{0, 0, 1, 0x90}));
  // A since ahead of the clock and of every stamp was not given by this
  // cache: every logon.
  EXPECT_EQ(Serialized(401, false), Serialized(0, false));
  EXPECT_EQ(Serialized(0xFFFFFFFF, false), Serialized(0, false));
  // Times compare unsigned.
  clock_.Set(0x80000000u);
  ASSERT_TRUE(cache_.Update("late", Ip(10, 0, 0, 4)));
  EXPECT_EQ(Serialized(0x7FFFFFFFu, false),
            (std::vector<uint8_t>{0x80, 0, 0, 0, 'l', 'a', 't', 'e', '+', 10, 0, 0, 4}));
}

TEST_F(CacheLogonTest, AccountsAreCarriedByteForByte) {
  const std::string account = "CORP\\j\xe9r\xf4me+x y";
  ASSERT_TRUE(cache_.Update(account.c_str(), Ip(127, 0, 0, 1)));
  ASSERT_TRUE(cache_.Update("", Ip(127, 0, 0, 2)));
  auto bytes = Serialized(0, false);
  std::string body(bytes.begin() + 4, bytes.end());
  EXPECT_EQ(body,
            std::string("+\x7f\x00\x00\x02", 5) + account + std::string("+\x7f\x00\x00\x01", 5));
}

// Accounts of every length around the pieces texts are copied in, next to
// each other in one block, with and without times: each entry holds exactly
// its own text, whatever a neighbour's length.
TEST_F(CacheLogonTest, AccountsOfEveryLengthAroundThePieceSize) {
  std::vector<std::string> accounts;
  for (size_t n = 0; n <= 50; ++n) {
    std::string account;
    for (size_t i = 0; i < n; ++i) account.push_back(static_cast<char>('a' + (n + i) % 26));
    accounts.push_back(account);
    clock_.Set(static_cast<uint32_t>(1000 + n));
    ASSERT_TRUE(cache_.Update(account.c_str(), Ip(10, 0, static_cast<uint8_t>(n), 1)));
  }
  for (bool withTimes : {false, true}) {
    SCOPED_TRACE(withTimes);
    std::vector<uint8_t> expected = {0, 0, 0x04, 0x1A};  // 1050, the newest
    for (size_t n = accounts.size(); n-- > 0;) {
      expected.insert(expected.end(), accounts[n].begin(), accounts[n].end());
      expected.insert(expected.end(), {'+', 10, 0, static_cast<uint8_t>(n), 1});
      const uint32_t time = static_cast<uint32_t>(1000 + n);
      if (withTimes)
        expected.insert(expected.end(),
                        {static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8), 0, 0});
    }
    EXPECT_EQ(Serialized(0, withTimes), expected);
  }
}

TEST_F(CacheLogonTest, NullAccountIsRefused) {
  EXPECT_FALSE(cache_.Update(nullptr, Ip(10, 0, 0, 1)));
  EXPECT_EQ(cache_.CountForTest(), 0u);
}

TEST_F(CacheLogonTest, ExhaustedMemoryNeverLeavesARecordWithoutAccount) {
  ASSERT_TRUE(cache_.Update("D\\alice", Ip(10, 0, 0, 1)));
  const auto before = Serialized(0, true);

  clock_.Set(5000);
  cache_.SetAllocationBudgetForTest(0);  // the account copy fails
  EXPECT_FALSE(cache_.Update("D\\bob", Ip(10, 0, 0, 1)));
  EXPECT_FALSE(cache_.Update("D\\bob", Ip(10, 0, 0, 2)));

  cache_.SetAllocationBudgetForTest(-1);
  EXPECT_EQ(Serialized(0, true), before);  // alice keeps her record and time
  EXPECT_EQ(cache_.CountForTest(), 1u);
}

TEST_F(CacheLogonTest, ExhaustedMemoryWhileSerializingIsFalseWithoutBlock) {
  for (uint8_t i = 1; i < 200; ++i)
    ASSERT_TRUE(cache_.Update(std::string(100, 'a').c_str(), Ip(10, 0, 0, i)));
  cache_.SetBufferLimitForTest(16384);  // the first allocation only
  OwnedBytes block(static_cast<uint8_t*>(std::malloc(1)));
  size_t length = 7;
  EXPECT_FALSE(cache_.Serialize(0, false, &block, &length));
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(length, 0u);
  cache_.SetBufferLimitForTest(SIZE_MAX);
  EXPECT_TRUE(cache_.Serialize(0, false, &block, &length));
  EXPECT_EQ(length, 4u + 199u * 105u);
}

TEST_F(CacheLogonTest, ClearEmptiesTheCache) {
  ASSERT_TRUE(cache_.Update("a", Ip(10, 0, 0, 1)));
  ASSERT_TRUE(cache_.Update("b", Ip(10, 0, 0, 2)));
  cache_.Clear();
  EXPECT_EQ(cache_.CountForTest(), 0u);
  EXPECT_EQ(Serialized(0, false).size(), 4u);
  ASSERT_TRUE(cache_.Update("c", Ip(10, 0, 0, 1)));
  EXPECT_EQ(cache_.CountForTest(), 1u);
}

}  // namespace
}  // namespace lumisto
