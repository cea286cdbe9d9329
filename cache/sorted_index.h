// The logon cache's index: address keys in ascending order, each with a
// reference to its record.
//
// Entries live in a pool of fixed-size (key, record) pairs that only grows;
// the sorted order is a separate array of positions into the pool, so an
// insertion shifts 4-byte positions only. Both arrays grow by kGrowth entries
// whenever no more than kMinFree free slots remain before an insertion (the
// first insertion reserves kGrowth). Lookup and insertion are binary
// searches; nothing is ever scanned for a key.
//
// Keys are ordering keys: the four address bytes read as an unsigned 32-bit
// little-endian integer (see KeyFromAddress). The index does not own the
// records; its owner frees them before Reset. Not thread-safe: the owner
// guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumisto {

// The account last seen at one address, and when. A record and its account
// text are one heap block (NewLogonRecord): the text, NUL-terminated and
// zero-padded to a whole number of kTextPiece-byte pieces, follows the
// header. Reading a record is one memory access, and its text can be copied
// in whole pieces without a call per record: that keeps serializing a large
// cache close to the speed of a plain copy.
struct LogonRecord {
  static constexpr size_t kTextPiece = 16;
  uint32_t length = 0;  // of the account text
  uint32_t time = 0;    // seconds since 1970, UTC
  const char* account() const { return reinterpret_cast<const char*>(this + 1); }
};

// A record holding a copy of the `length` bytes of `account`; null when
// memory is exhausted (or the text is longer than a record can say). Freed
// with FreeLogonRecord.
LogonRecord* NewLogonRecord(const char* account, size_t length, uint32_t time);
void FreeLogonRecord(LogonRecord* record);

// For records made in a block of their owner's (many at once): the bytes
// the record of an account of `length` bytes takes, header and padded text
// (0 when a record cannot say that length), and the record built in that
// many bytes at `place`, which is aligned as a LogonRecord is.
size_t LogonRecordSize(size_t length);
LogonRecord* PlaceLogonRecord(void* place, const char* account, size_t length, uint32_t time);

// An address holds its four bytes in network order, exactly as the name
// service returns them. Ordered, those bytes read as a little-endian integer
// (192.168.1.2 orders as 0x0201A8C0): on a little-endian host both
// conversions are the identity.
inline uint32_t KeyFromAddress(uint32_t address) {
  uint8_t b[4];
  std::memcpy(b, &address, 4);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}
inline uint32_t AddressFromKey(uint32_t key) {
  uint8_t b[4] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                  static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 24)};
  uint32_t address;
  std::memcpy(&address, b, 4);
  return address;
}

class CSortedIndex {
 public:
  static constexpr size_t kGrowth = 20000;
  static constexpr size_t kMinFree = 5;

  // The record stored under `key`, or null.
  LogonRecord* Find(uint32_t key) const;
  // Replaces the record of an existing key, or inserts the key at its sorted
  // position. False (nothing changed) when the arrays cannot grow.
  bool Insert(uint32_t key, LogonRecord* record);

  size_t Count() const { return order_.size(); }
  uint32_t KeyAt(size_t position) const { return pool_[order_[position]].key; }
  LogonRecord* RecordAt(size_t position) const { return pool_[order_[position]].record; }
  // Calls fn(key, record) for every entry, from the last position down to
  // the first (descending keys). Made for walks over the whole index: the
  // pool entries and records ahead are asked for early, since after
  // insertions in random key order both lie scattered in memory and waiting
  // for each in turn would dominate the walk. `fn` must not change the index.
  template <typename Fn>
  void WalkDescending(Fn&& fn) const {
    // Local copies: the callee's stores cannot be taken to change them, so
    // they stay in registers.
    const Entry* const pool = pool_.data();
    const uint32_t* const order = order_.data();
    for (size_t i = order_.size(); i-- > 0;) {
      if (i >= kEntryLookahead) __builtin_prefetch(&pool[order[i - kEntryLookahead]]);
      if (i >= kRecordLookahead) __builtin_prefetch(pool[order[i - kRecordLookahead]].record);
      const Entry& entry = pool[order[i]];
      fn(entry.key, static_cast<const LogonRecord*>(entry.record));
    }
  }

  // Bulk building, for loading many entries at once: Reserve makes room
  // for `count` more entries in one allocation of each array (false when
  // there is not that much memory), so that Append, which adds an entry
  // without ordering it (false when the arrays cannot grow), never copies
  // the arrays while they fill; Sort then puts every entry in key order in
  // O(n log n), and O(n) for input already in ascending or descending order.
  // Sort fails when two entries share a key; the entries then stay in the
  // index, unordered, for the owner to free and Reset. Find and Insert must
  // not be used between Append and Sort.
  bool Reserve(size_t count);
  bool Append(uint32_t key, LogonRecord* record);
  bool Sort();

  // Forgets every entry and releases the arrays.
  void Reset();

  size_t CapacityForTest() const { return pool_.capacity(); }

 private:
  // How far ahead WalkDescending asks for pool entries and for records.
  static constexpr size_t kEntryLookahead = 32;
  static constexpr size_t kRecordLookahead = 16;

  struct Entry {
    uint32_t key;
    LogonRecord* record;
  };
  // Binary search: true and the position when found; otherwise false and
  // the insertion position.
  bool Search(uint32_t key, size_t* position) const;
  bool MakeRoom();

  std::vector<Entry> pool_;      // in insertion order
  std::vector<uint32_t> order_;  // positions into pool_, ascending keys
};

}  // namespace lumisto
