#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cache/cache_logon.h"
#include "tests/cache/address.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_file_system.h"
#include "tests/fakes/logon_file.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

using testing::Bytes;
using testing::Ip;

// One record of the file, as bytes.
std::vector<uint8_t> Record(const std::string& account, uint32_t address, uint32_t time) {
  return Bytes(testing::LogonFileRecord(account, address, time));
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class CacheLogonFileTest : public ::testing::Test {
 protected:
  testing::FakeClock clock_{1113264000};
  testing::FakeFileSystem files_;
  CCacheLogon cache_{clock_, files_};
  const std::string path_ = "/install/etc/mapping.dat";

  // The cache's content as the file form (the serialized form less its header).
  std::vector<uint8_t> Content(CCacheLogon& cache) {
    OwnedBytes block;
    size_t length = 0;
    EXPECT_TRUE(cache.Serialize(0, true, &block, &length));
    return std::vector<uint8_t>(block.get() + 4, block.get() + length);
  }
};

TEST_F(CacheLogonFileTest, RecordBytes) {
  ASSERT_TRUE(cache_.Update("D\\bob", Ip(10, 0, 0, 2)));
  ASSERT_TRUE(cache_.Save(path_));
  EXPECT_EQ(files_.Get(path_), (std::vector<uint8_t>{0x44, 0x5C, 0x62, 0x6F, 0x62, 0x2B, 0x0A, 0x00,
                                                     0x00, 0x02, 0x80, 0x0F, 0x5B, 0x42}));
  CCacheLogon loaded(clock_, files_);
  ASSERT_TRUE(loaded.Load(path_));
  EXPECT_EQ(Content(loaded), files_.Get(path_));
}

TEST_F(CacheLogonFileTest, LoadCases) {
  const auto alice = Record("D\\alice", Ip(10, 0, 0, 1), 500);
  const auto bob = Record("D\\bob", Ip(10, 0, 0, 2), 600);
  const auto carol = Record("D\\carol", Ip(10, 0, 0, 3), 700);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool loads;
    std::vector<uint8_t> content;  // as the cache then serializes it
  };
  std::vector<uint8_t> cut = Join({alice, bob});
  cut.resize(cut.size() - 1);
  std::vector<Case> cases = {
      {"empty file", {}, true, {}},
      {"one byte", Bytes("+"), true, {}},
      {"eight bytes with a plus", Bytes("+1234567"), true, {}},
      {"eight bytes", Bytes("abcdefgh"), true, {}},
      {"any order", Join({alice, carol, bob}), true, Join({carol, bob, alice})},
      {"cut-off last record", cut, true, alice},
      {"two records for one address", Join({alice, Record("D\\x", Ip(10, 0, 0, 1), 9)}), false, {}},
      {"duplicate far apart",
       Join({bob, alice, carol, Record("y", Ip(10, 0, 0, 2), 1)}),
       false,
       {}},
      {"empty account", Record("", Ip(10, 0, 0, 9), 1), true, Record("", Ip(10, 0, 0, 9), 1)},
      {"NUL ends an account", Record(std::string("ab\0cd", 5), Ip(10, 0, 0, 9), 1), true,
       Record("ab", Ip(10, 0, 0, 9), 1)},
      {"a plus with fewer than eight bytes after it is text", Join({alice, Bytes("q+1234567")}),
       true, alice},
      // The first plus with eight bytes after it ends the account, whatever
      // the writer meant: "xy", then address "z+\x01\x02", time 0x00050403.
      {"an account holding a plus is split at it",
       Join({Bytes("x"), Record("y+z", Ip(1, 2, 3, 4), 5)}), true,
       Record("xy", Ip('z', '+', 1, 2), 0x00050403)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cache_.Update("before", Ip(127, 0, 0, 1)));
    files_.Put(path_, c.file);
    EXPECT_EQ(cache_.Load(path_), c.loads);
    EXPECT_EQ(Content(cache_), c.content);
  }
}

TEST_F(CacheLogonFileTest, AFileThatCannotBeOpenedLeavesTheCacheUntouched) {
  ASSERT_TRUE(cache_.Update("kept", Ip(127, 0, 0, 1)));
  EXPECT_FALSE(cache_.Load("/no/such/mapping.dat"));
  EXPECT_FALSE(cache_.Load(""));
  EXPECT_EQ(cache_.CountForTest(), 1u);
}

TEST_F(CacheLogonFileTest, AReadErrorLeavesTheCacheEmpty) {
  ASSERT_TRUE(cache_.Update("gone", Ip(127, 0, 0, 1)));
  files_.Put(path_, Record("x", Ip(1, 2, 3, 4), 5));
  files_.failReads = true;
  EXPECT_FALSE(cache_.Load(path_));
  EXPECT_EQ(cache_.CountForTest(), 0u);
}

// The records of a file are made in one allocation.
TEST_F(CacheLogonFileTest, ExhaustedMemoryWhileParsingFailsTheLoad) {
  files_.Put(path_, Join({Record("a", Ip(1, 1, 1, 1), 1), Record("b", Ip(2, 2, 2, 2), 2)}));
  ASSERT_TRUE(cache_.Update("gone", Ip(127, 0, 0, 1)));
  cache_.SetAllocationBudgetForTest(0);
  EXPECT_FALSE(cache_.Load(path_));
  EXPECT_EQ(cache_.CountForTest(), 0u);
  cache_.SetAllocationBudgetForTest(1);
  EXPECT_TRUE(cache_.Load(path_));
  EXPECT_EQ(cache_.CountForTest(), 2u);
}

// Loaded records live in one block: replacing them one by one, loading
// again and clearing must free each block once (AddressSanitizer).
TEST_F(CacheLogonFileTest, LoadedRecordsAreReplacedAndReloadedCleanly) {
  const auto a = Record("D\\a", Ip(1, 1, 1, 1), 10);
  const auto b = Record("D\\b", Ip(2, 2, 2, 2), 20);
  const auto c = Record("D\\c", Ip(3, 3, 3, 3), 30);
  files_.Put(path_, Join({a, b, c}));
  ASSERT_TRUE(cache_.Load(path_));
  clock_.Set(40);
  ASSERT_TRUE(cache_.Update("D\\z", Ip(2, 2, 2, 2)));  // replaces a loaded record
  ASSERT_TRUE(cache_.Update("D\\n", Ip(9, 9, 9, 9)));  // a record of its own
  EXPECT_EQ(Content(cache_),
            Join({Record("D\\n", Ip(9, 9, 9, 9), 40), c, Record("D\\z", Ip(2, 2, 2, 2), 40), a}));
  ASSERT_TRUE(cache_.Load(path_));
  EXPECT_EQ(Content(cache_), Join({c, b, a}));
  cache_.Clear();
  EXPECT_EQ(cache_.CountForTest(), 0u);
}

TEST_F(CacheLogonFileTest, SaveThenLoadGivesBackEveryRecordWithATime) {
  // Records of time 0 (a file's: no stamp is 0) are neither served nor
  // saved.
  std::vector<uint8_t> file;
  for (uint8_t i = 1; i <= 50; ++i) {
    const auto r = Record("D\\zero" + std::to_string(i), Ip(172, 16, 0, i), i % 2 ? 0 : 1000 + i);
    file.insert(file.end(), r.begin(), r.end());
  }
  files_.Put(path_, file);
  ASSERT_TRUE(cache_.Load(path_));
  std::mt19937 random(11);
  for (int i = 0; i < 3000; ++i) {
    clock_.Advance(random() % 3);
    std::string account =
        "DOM" + std::to_string(i % 7) + "\\user" + std::to_string(random() % 1000);
    ASSERT_TRUE(cache_.Update(account.c_str(), static_cast<uint32_t>(random())));
  }
  ASSERT_TRUE(cache_.Save(path_));
  CCacheLogon loaded(clock_, files_);
  ASSERT_TRUE(loaded.Load(path_));
  EXPECT_EQ(Content(loaded), Content(cache_));
  EXPECT_EQ(loaded.CountForTest(), cache_.CountForTest() - 25);
}

TEST_F(CacheLogonFileTest, AccountsHoldingAPlusStayInMemoryButOutOfTheFile) {
  ASSERT_TRUE(cache_.Update("D\\a+b", Ip(10, 0, 0, 5)));
  ASSERT_TRUE(cache_.Update("D\\carol", Ip(10, 0, 0, 3)));
  ASSERT_TRUE(cache_.Update("+", Ip(10, 0, 0, 1)));
  ASSERT_TRUE(cache_.Save(path_));
  EXPECT_EQ(files_.Get(path_), Record("D\\carol", Ip(10, 0, 0, 3), 1113264000));
  EXPECT_EQ(cache_.CountForTest(), 3u);
  CCacheLogon loaded(clock_, files_);
  EXPECT_TRUE(loaded.Load(path_));
  EXPECT_EQ(loaded.CountForTest(), 1u);
}

TEST_F(CacheLogonFileTest, AnEmptyCacheSavesAnEmptyFile) {
  files_.Put(path_, Bytes("old"));
  ASSERT_TRUE(cache_.Save(path_));
  EXPECT_TRUE(files_.Get(path_).empty());
}

TEST_F(CacheLogonFileTest, AFailedSaveLeavesTheOldFile) {
  const auto old = Record("old", Ip(1, 2, 3, 4), 5);
  files_.Put(path_, old);
  ASSERT_TRUE(cache_.Update("new", Ip(10, 0, 0, 1)));

  EXPECT_FALSE(cache_.Save(""));
  cache_.SetBufferLimitForTest(0);  // serialization fails
  EXPECT_FALSE(cache_.Save(path_));
  EXPECT_EQ(files_.Replacements(), 0);
  cache_.SetBufferLimitForTest(SIZE_MAX);
  files_.failReplacements = true;
  EXPECT_FALSE(cache_.Save(path_));
  EXPECT_EQ(files_.Get(path_), old);
}

// MAPLifetime: a logon is served (Serialize) and saved while its age is at
// most the lifetime; past it, it is neither. 0 keeps every logon. The age of
// a logon recorded here is the time passed since by the monotonic clock, so
// setting the wall clock changes nothing; a logon loaded from the file is as
// old as the wall clock said at the load.
TEST(CacheLogonLifetimeTest, ALogonIsServedAndSavedWhileNoOlderThanTheLifetime) {
  const uint32_t start = 1700000000;
  struct Case {
    const char* name;
    uint32_t lifetime;
    bool loaded;   // from the file, with a time `age` before the clock
    int64_t age;   // seconds passed (recorded) or before the load (loaded)
    int64_t step;  // the wall clock set forward or back afterwards
    bool kept;
  };
  const Case cases[] = {
      {"no lifetime: however old", 0, false, 1000000, 0, true},
      {"younger", 1800, false, 1799, 0, true},
      {"exactly the lifetime", 1800, false, 1800, 0, true},
      {"a second older", 1800, false, 1801, 0, false},
      {"much older", 1800, false, 1000000, 0, false},
      {"a day's lifetime", 86400, false, 86401, 0, false},
      {"older, then the wall clock set back a day", 1800, false, 1801, -86400, false},
      {"younger, then the wall clock set a day ahead", 1800, false, 60, 86400, true},
      {"loaded younger", 1800, true, 1799, 0, true},
      {"loaded older", 1800, true, 1801, 0, false},
      {"loaded older, then the wall clock set back a day", 1800, true, 1801, -86400, false},
      {"loaded with a time ahead of the clock", 1800, true, -60, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock clock(start);
    testing::FakeFileSystem files;
    CCacheLogon cache(clock, files);
    uint32_t recorded;
    if (c.loaded) {
      recorded = static_cast<uint32_t>(start - c.age);
      files.Put("/mapping.dat", Record("D\\alice", Ip(10, 0, 0, 1), recorded));
      ASSERT_TRUE(cache.Load("/mapping.dat"));
    } else {
      ASSERT_TRUE(cache.Update("D\\alice", Ip(10, 0, 0, 1)));
      recorded = start;
      clock.Advance(static_cast<uint32_t>(c.age));
    }
    clock.Set(static_cast<uint32_t>(clock.Now() + c.step));
    cache.SetLifetime(c.lifetime);

    // Served: the entry, newest its time; expired: the header alone, since.
    OwnedBytes block;
    size_t length = 0;
    ASSERT_TRUE(cache.Serialize(7, false, &block, &length));
    std::vector<uint8_t> served(block.get(), block.get() + length);
    std::vector<uint8_t> expected{0, 0, 0, 7};
    if (c.kept) {
      expected = {static_cast<uint8_t>(recorded >> 24), static_cast<uint8_t>(recorded >> 16),
                  static_cast<uint8_t>(recorded >> 8), static_cast<uint8_t>(recorded)};
      expected.insert(expected.end(), {'D', '\\', 'a', 'l', 'i', 'c', 'e', '+', 10, 0, 0, 1});
    }
    EXPECT_EQ(served, expected);

    ASSERT_TRUE(cache.Save("/mapping.dat"));
    EXPECT_EQ(files.Get("/mapping.dat"),
              c.kept ? Record("D\\alice", Ip(10, 0, 0, 1), recorded) : std::vector<uint8_t>{});
    // An expired logon is only hidden: a new logon at its address is served.
    ASSERT_TRUE(cache.Update("D\\bob", Ip(10, 0, 0, 1)));
    ASSERT_TRUE(cache.Serialize(0, false, &block, &length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.get()) + 4, length - 4),
              std::string("D\\bob+\x0a\x00\x00\x01", 10));
  }
}

// The real file system: the file is replaced whole, and no temporary file
// stays behind.
class CacheLogonDiskTest : public ::testing::Test {
 protected:
  testing::FakeClock clock_{1113264000};
  testing::TempDir dir_;
  const std::string path_ = dir_.PathOf("mapping.dat");
};

TEST_F(CacheLogonDiskTest, SaveReplacesTheFileAndLoadReadsIt) {
  CCacheLogon cache(clock_, *testing::RealSystem().files);
  { std::ofstream(path_) << "a longer old content that must disappear entirely"; }
  ASSERT_TRUE(cache.Update("D\\bob", Ip(10, 0, 0, 2)));
  ASSERT_TRUE(cache.Save(path_));
  EXPECT_EQ(std::filesystem::file_size(path_), 14u);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
  CCacheLogon loaded(clock_, *testing::RealSystem().files);
  EXPECT_TRUE(loaded.Load(path_));
  EXPECT_EQ(loaded.CountForTest(), 1u);

  EXPECT_FALSE(cache.Save(dir_.PathOf("missing/mapping.dat")));
  EXPECT_FALSE(loaded.Load(dir_.PathOf("missing/mapping.dat")));
  EXPECT_FALSE(loaded.Load(dir_.path()));  // a folder is not a file
  EXPECT_EQ(loaded.CountForTest(), 1u);
}

TEST_F(CacheLogonDiskTest, TheExampleFileIsWhatSaveWrites) {
  const std::string example = std::string(LUMISTO_SOURCE_DIR) + "/example/etc/mapping.dat";
  // A clock after the file's times: one far behind them would bring them
  // back to it.
  testing::FakeClock clock(2000000000);
  CCacheLogon cache(clock, *testing::RealSystem().files);
  ASSERT_TRUE(cache.Load(example));
  EXPECT_EQ(cache.CountForTest(), 4u);
  ASSERT_TRUE(cache.Save(path_));
  std::ifstream a(example, std::ios::binary), b(path_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
            std::string(std::istreambuf_iterator<char>(b), {}));
}

}  // namespace
}  // namespace lumisto
