#include "cache/record_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumisto {
namespace {

std::string Data(const CRecordSet& set, int i) {
  size_t length = 0;
  const uint8_t* data = set.RecordDataForTest(i, &length);
  return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

TEST(RecordSet, EmptySetFindsNothing) {
  CRecordSet set;
  EXPECT_EQ(set.Find({"bob", "PC1"}), -1);
  EXPECT_EQ(set.Find({"bob"}), -1);
  EXPECT_EQ(set.Count(), 0);
}

TEST(RecordSet, TwoFieldRecordMatchesExactlyOrByLeadingField) {
  CRecordSet set;
  set.Insert({"bob", "PC1"});
  struct Case {
    std::vector<const char*> query;
    bool found;
  };
  const Case cases[] = {
      {{"bob", "PC1"}, true},  {{"bob", "pc1"}, false}, {{"bob", "PC12"}, false},
      {{"bob", "PC"}, false},  {{"bob"}, true},         {{"bo"}, false},
      {{"Bob", "PC1"}, false}, {{"bob", ""}, false},    {{"bob", "PC1", "x"}, false},
  };
  for (const auto& c : cases) {
    int at = c.query.size() == 1   ? set.Find({c.query[0]})
             : c.query.size() == 2 ? set.Find({c.query[0], c.query[1]})
                                   : set.Find({c.query[0], c.query[1], c.query[2]});
    EXPECT_EQ(at >= 0, c.found) << c.query[0] << " / " << c.query.size();
  }
}

TEST(RecordSet, OneFieldRecordNeverMatchesLongerQuery) {
  CRecordSet set;
  set.Insert({"bob"});
  EXPECT_EQ(set.Find({"bob", "PC1"}), -1);
  EXPECT_EQ(set.Find({"bob"}), 0);
}

TEST(RecordSet, StoredLayoutAndAbsentFields) {
  CRecordSet set;
  set.Insert({"bob", "PC1"});
  set.Insert({nullptr, "PC"});
  EXPECT_EQ(Data(set, 0), std::string("\0PC\0", 4));
  EXPECT_EQ(Data(set, 1), std::string("bob\0PC1\0", 8));
  EXPECT_EQ(set.Find({"", "PC"}), 0);
}

TEST(RecordSet, LongKeyIsCutTo255BytesAndANul) {
  const std::string user(200, 'u');
  const std::string computer(100, 'c');
  CRecordSet set;
  set.Insert({user.c_str(), computer.c_str()});
  std::string data = Data(set, 0);
  ASSERT_EQ(data.size(), 256u);  // L = 255
  EXPECT_EQ(data.substr(0, 255), (user + '\0' + computer).substr(0, 255));
  EXPECT_EQ(data[255], '\0');
  EXPECT_EQ(set.Find({user.c_str(), computer.c_str()}), 0);
  // Only the first 255 key bytes count.
  const std::string longer = computer + "zzz";
  EXPECT_EQ(set.Find({user.c_str(), longer.c_str()}), 0);
}

TEST(RecordSet, DuplicatesAreStoredAndFound) {
  CRecordSet set;
  set.Insert({"bob", "PC1"});
  set.Insert({"bob", "PC1"});
  EXPECT_EQ(set.Count(), 2);
  EXPECT_GE(set.Find({"bob", "PC1"}), 0);
}

TEST(RecordSet, BytesCompareUnsigned) {
  CRecordSet set;
  set.Insert({"\xe9t\xe9", "x"});
  set.Insert({"zed", "x"});
  set.Insert({"Ab", "x"});
  EXPECT_EQ(Data(set, 0).substr(0, 2), "Ab");
  EXPECT_EQ(Data(set, 1).substr(0, 3), "zed");
  EXPECT_EQ(Data(set, 2).substr(0, 3), "\xe9t\xe9");
}

// Random two-field tuples over a tiny alphabet, so that keys share long
// prefixes: the search must agree with a plain sorted model, and the stored
// order must be the byte order of the keys.
TEST(RecordSet, AgreesWithSortedModel) {
  std::mt19937 rng(7);
  auto word = [&] {
    std::string w(rng() % 4, 'a');
    for (char& c : w) c = "ab\x80"[rng() % 3];
    return w;
  };
  for (int round = 0; round < 20; ++round) {
    CRecordSet set;
    std::multiset<std::pair<std::string, std::string>> model;
    int inserts = static_cast<int>(rng() % 300);
    for (int i = 0; i < inserts; ++i) {
      std::string a = word(), b = word();
      set.Insert({a.c_str(), b.c_str()});
      model.insert({a, b});
    }
    ASSERT_EQ(set.Count(), static_cast<int>(model.size()));
    std::vector<std::string> keys;
    for (const auto& [a, b] : model) keys.push_back(a + '\0' + b + '\0');
    std::sort(keys.begin(), keys.end(), [](const std::string& x, const std::string& y) {
      return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                          [](char p, char q) { return uint8_t(p) < uint8_t(q); });
    });
    for (int i = 0; i < set.Count(); ++i) ASSERT_EQ(Data(set, i), keys[i]) << i;
    for (int q = 0; q < 200; ++q) {
      std::string a = word(), b = word();
      int at = set.Find({a.c_str(), b.c_str()});
      bool inModel = model.count({a, b}) > 0;
      ASSERT_EQ(at >= 0, inModel) << a << "/" << b;
      if (at >= 0) {
        ASSERT_EQ(Data(set, at), a + '\0' + b + '\0');
      }
      bool userInModel =
          std::any_of(model.begin(), model.end(), [&](const auto& p) { return p.first == a; });
      ASSERT_EQ(set.Find({a.c_str()}) >= 0, userInModel) << a;
    }
  }
}

TEST(RecordSet, GrowsAcrossManySteps) {
  // Enough records to need several reference steps and several pool steps
  // (the pool moves; references must follow it).
  CRecordSet set;
  const std::string pad(180, 'p');
  const int n = 25000;
  for (int i = n - 1; i >= 0; --i) {
    std::string user = std::to_string(i * 7919 % n);
    set.Insert({user.c_str(), pad.c_str()});
  }
  ASSERT_EQ(set.Count(), n);
  for (int i = 0; i < n; ++i) {
    std::string user = std::to_string(i);
    ASSERT_GE(set.Find({user.c_str(), pad.c_str()}), 0) << i;
  }
  std::string missing = std::to_string(n);
  EXPECT_EQ(set.Find({missing.c_str(), pad.c_str()}), -1);
}

TEST(RecordSet, ReleaseAndMove) {
  CRecordSet set;
  set.Insert({"bob", "PC1"});
  CRecordSet moved(std::move(set));
  EXPECT_EQ(moved.Find({"bob", "PC1"}), 0);
  EXPECT_EQ(set.Count(), 0);  // NOLINT(bugprone-use-after-move): left empty
  EXPECT_EQ(set.Find({"bob", "PC1"}), -1);
  set.Insert({"amy", "PC2"});
  EXPECT_EQ(set.Find({"amy", "PC2"}), 0);

  set = std::move(moved);
  EXPECT_EQ(set.Find({"bob", "PC1"}), 0);
  EXPECT_EQ(set.Find({"amy", "PC2"}), -1);

  set.Release();
  EXPECT_EQ(set.Count(), 0);
  EXPECT_EQ(set.Find({"bob", "PC1"}), -1);
  set.Insert({"bob", "PC1"});
  EXPECT_EQ(set.Count(), 1);
}

}  // namespace
}  // namespace lumisto
