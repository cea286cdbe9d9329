// A compact sorted set of short records made of one or more text fields.
//
// Answers whether a tuple of texts is present with a binary search that
// allocates nothing. Session polling keeps a controller's previous poll in
// one (user, client computer); the ignore list keeps its entries in them.
//
// Record layout in the pool (records stored one after another, in the order
// of insertion, and never moved within it):
//
//   +--------+-------------------------------+
//   | L (u8) | L + 1 data bytes              |
//   +--------+-------------------------------+
//
// The data is the key: each field's bytes followed by a NUL, the fields one
// after another (an absent field is an empty text, its NUL alone). A key
// longer than 255 bytes is cut to 255 bytes and one more NUL follows, so L is
// at most 255 and a record takes L + 2 bytes.
//
// The references array holds the records' offsets in the pool in sorted
// order. Insertion moves references only. Storage grows in large steps
// (10000 references, 320000 bytes).
//
// Matching: a query matches a record whose data begins with the query's key.
// A query with fewer fields than a record whose leading fields equal the
// query's therefore matches it; a record with fewer fields than the query
// never does. One-field and two-field records should not share a set: under
// this rule their order is not consistent and a lookup may miss.
//
// No lock: the owner serialises Insert and Release against everything else;
// concurrent Find calls are safe on their own. Movable, not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace lumisto {

class CRecordSet {
 public:
  static constexpr size_t kMaxKey = 255;
  static constexpr int32_t kReferenceStep = 10000;
  static constexpr size_t kPoolStep = 320000;

  CRecordSet() = default;
  ~CRecordSet() { Release(); }
  CRecordSet(CRecordSet&& other) noexcept;
  CRecordSet& operator=(CRecordSet&& other) noexcept;
  CRecordSet(const CRecordSet&) = delete;
  CRecordSet& operator=(const CRecordSet&) = delete;

  // Stores one more record for `fields` (at least one; nullptr is an absent
  // field) at its sorted position. The same tuple may be stored many times.
  // When memory runs out the record is not stored (Count() does not grow).
  void Insert(std::initializer_list<const char*> fields);
  // Position (0 or more) of a record that matches `fields`, or -1.
  int Find(std::initializer_list<const char*> fields) const;
  // Frees the storage and leaves an empty set.
  void Release();
  int Count() const { return count_; }

  // Tests: the record stored at sorted position `i`: its data and its length
  // (L + 1).
  const uint8_t* RecordDataForTest(int i, size_t* length) const;

 private:
  struct SearchResult {
    int position;  // matching record, or the insertion point when !found
    bool found;
  };

  // Builds the key of `fields` in `key` (kMaxKey bytes) and returns its
  // length; `*cut` tells whether it was cut.
  static size_t BuildKey(std::initializer_list<const char*> fields, uint8_t* key, bool* cut);
  SearchResult Search(const uint8_t* key, size_t keyLength) const;
  bool MakeRoom(size_t recordBytes);

  uint8_t* pool_ = nullptr;  // malloc'd; records, in insertion order
  size_t poolCapacity_ = 0;
  size_t poolUsed_ = 0;
  uint32_t* refs_ = nullptr;  // malloc'd; offsets of records in pool_, sorted
  int32_t refsCapacity_ = 0;
  int32_t count_ = 0;
};

}  // namespace lumisto
