// The logon cache's records and its two orders: by time and by address.
//
// Records live in one array of fixed-size slots (LogonRecord, 20 bytes) in
// the order they were put, which the owner keeps the order of their times
// (it puts each new logon with a time no smaller than any before: see
// cache_logon.h); a new logon at an address already held takes a new slot
// at the end and marks the old one replaced. So the slots are an index by
// time: the logons after a time are a tail of the array, found by a binary
// search. The order by address is a separate array of slot positions in
// ascending key order, so an insertion shifts 4-byte positions only, and
// lookup and insertion are binary searches; nothing is ever scanned for a
// key.
//
// Both arrays grow when no more than kMinFree free slots remain before a
// put: by kGrowth entries (the first put reserves kGrowth), or by an eighth
// when that is more. When the slots run out while at least a quarter of
// them hold replaced records, the replaced ones are dropped instead
// (Compact), keeping the order of the others.
//
// Keys are ordering keys: the four address bytes read as an unsigned 32-bit
// little-endian integer (see KeyFromAddress). Not thread-safe: the owner
// guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cache/account_texts.h"

namespace lumisto {

// The account last seen at one address, and when.
struct LogonRecord {
  uint32_t key = 0;
  uint32_t time = 0;  // seconds since 1970 UTC, as served and saved
  uint32_t seen = 0;  // when, by the owner's monotonic scale
  AccountRef account;

  // A replaced record's account names no text.
  static constexpr uint16_t kReplaced = AccountTexts::kMaxDomain + 1;
  bool replaced() const { return account.domain == kReplaced; }
};
static_assert(sizeof(LogonRecord) == 20, "a record is five 32-bit words");

// Sorts the `n` values at `values` by their upper 32 bits, stably (two
// passes of 16 bits), with `other` (room for `n` values) as scratch. False
// (nothing sorted) when memory is exhausted.
bool SortByUpperHalf(uint64_t* values, uint64_t* other, size_t n);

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

  // The record held for `key`, or null.
  const LogonRecord* Find(uint32_t key) const;
  // Puts `record` into a new last slot. When its key was held, the old
  // record is marked replaced and copied to `*previous` first (`*had` says
  // whether). False (nothing changed) when the arrays cannot grow.
  bool Put(const LogonRecord& record, LogonRecord* previous, bool* had);

  // Keys held, in ascending order.
  size_t Count() const { return order_.size(); }
  uint32_t KeyAt(size_t position) const { return slots_[order_[position]].key; }
  const LogonRecord& RecordAt(size_t position) const { return slots_[order_[position]]; }
  // The slot position of the record at a key position.
  uint32_t SlotOf(size_t position) const { return order_[position]; }

  // Slots, replaced ones included, in the order they were put.
  size_t Slots() const { return slots_.size(); }
  const LogonRecord& Slot(size_t position) const { return slots_[position]; }
  LogonRecord& MutableSlot(size_t position) { return slots_[position]; }
  size_t ReplacedCount() const { return slots_.size() - order_.size(); }
  // The first slot position for which `below(record)` is false; `below`
  // must hold for a prefix of the slots and not after it.
  template <typename Below>
  size_t FirstNotBelow(Below&& below) const {
    size_t low = 0, high = slots_.size();
    while (low < high) {
      size_t middle = low + (high - low) / 2;
      if (below(slots_[middle])) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }

  // Calls fn(record, slot position) for every key held, from the greatest
  // key down (descending keys). Made for walks over the whole index: the
  // records ahead are asked for early, since they lie in time order, not
  // key order, and waiting for each in turn would dominate the walk. `fn`
  // must not change the index.
  template <typename Fn>
  void WalkDescending(Fn&& fn) const {
    const LogonRecord* const slots = slots_.data();
    const uint32_t* const order = order_.data();
    for (size_t i = order_.size(); i-- > 0;) {
      if (i >= kLookahead) __builtin_prefetch(&slots[order[i - kLookahead]]);
      const uint32_t position = order[i];
      fn(slots[position], position);
    }
  }

  // Drops the replaced slots, keeping the order of the others. False when
  // memory is exhausted: nothing changes.
  bool Compact();

  // Bulk building, for loading many records at once: Reserve makes room
  // for `count` more records in one allocation of each array (false when
  // there is not that much memory), so that Append, which adds a record
  // in neither order (false when the arrays cannot grow), never copies the
  // arrays while they fill; Sort then puts the slots in time order (unless
  // they are) and builds the order by key, in O(n) (radix sorts). Sort fails
  // when two records share a key, or memory is exhausted; the index is then
  // to be Reset. Find and Put must not be used between Append and Sort.
  bool Reserve(size_t count);
  bool Append(const LogonRecord& record);
  bool Sort();
  // The same with the scratch the sorts need from the caller (two arrays
  // of at least Slots() values each), for a caller that has had it before
  // freeing anything as large.
  bool Sort(uint64_t* scratch, uint64_t* other);

  // Forgets every record and releases the arrays.
  void Reset();

  size_t CapacityForTest() const { return slots_.capacity(); }

 private:
  static constexpr size_t kLookahead = 16;

  // Binary search: true and the key position when found; otherwise false
  // and the insertion position.
  bool Search(uint32_t key, size_t* position) const;
  // Makes sure a put finds more than kMinFree free slots (and room for one
  // more key), compacting or growing.
  bool MakeRoom();

  std::vector<LogonRecord> slots_;  // in the order put
  std::vector<uint32_t> order_;     // positions into slots_, ascending keys
};

}  // namespace lumisto
