// The logon cache: for each IPv4 address at which a logon was seen, the
// account last seen there and when.
//
// The resolver threads write into it (Update), the connection workers and
// the periodic saver read it (Serialize), and the cache file carries it
// across restarts (Load at start-up, Save every MAPInterval seconds).
//
// Serialized form (Serialize), all 32-bit fields unsigned:
//   offset 0, 4 bytes: newest, big-endian: the greatest time among the
//                      entries that follow, or `since` when none follows
//   offset 4:          entries in descending key order, no count, no end:
//                        account text (no terminator), the byte '+',
//                        the four address bytes in network order,
//                        [withTimes] the time, little-endian
// The cache file holds the same entries with times, without the newest
// field (see cache_logon_file.cc).
//
// One address holds one logon: the last Update for an address wins, whoever
// it names. With a lifetime set (the configuration's MAPLifetime), a logon
// older than the lifetime by the clock is no longer serialized: it is not
// served and the next save leaves it out. It stays in memory until its
// address is recorded again; with no lifetime (0) logons never expire.
//
// Ownership: the cache owns every record and account text: the records a
// load read from the file in one block of their own (freed whole by Clear),
// every other record in a block of its own. Locking: mu_
// guards the index and every record in it; each operation holds it from its
// first access to the index to its last, so a Serialize is a consistent
// snapshot. Nothing else is locked while mu_ is held, and no file or
// network work is done under it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/mutex.h"
#include "cache/byte_buffer.h"
#include "cache/sorted_index.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace lumisto {

class CCacheLogon {
 public:
  // Load and Save read and replace the file through `files`.
  CCacheLogon(platform::Clock& clock, platform::FileSystem& files);
  ~CCacheLogon();
  CCacheLogon(const CCacheLogon&) = delete;
  CCacheLogon& operator=(const CCacheLogon&) = delete;

  // Records that `account` was seen at `address` (network byte order) now.
  // False when the account is null or memory is exhausted; the cache is then
  // as it was (an existing record keeps its old account and time).
  bool Update(const char* account, uint32_t address);

  // Logons older than `seconds` (now minus their time, by the clock) are
  // left out of every later Serialize and Save; 0 (the default) keeps every
  // logon.
  void SetLifetime(uint32_t seconds);

  // Builds the serialized form of every record whose time is greater than
  // `since` and that has not outlived the lifetime, with or without times.
  // On success the caller owns `*block` (`*length` bytes); on failure
  // (memory) `*block` is null, `*length` 0.
  bool Serialize(uint32_t since, bool withTimes, OwnedBytes* block, size_t* length);

  // Frees every record and the index.
  void Clear();

  // Replaces the content with the records of the cache file at `path`.
  // True when the file was read and parsed whole (an empty file included).
  // A file that cannot be opened leaves the cache untouched; any later
  // failure (read error, two records for one address, memory) leaves it
  // empty.
  bool Load(const std::string& path);
  // The same from the bytes of a cache file already read: true when they
  // parsed whole; otherwise the cache is left empty.
  bool LoadContent(const uint8_t* data, size_t size);

  // Writes every record with a time above 0 that has not outlived the
  // lifetime to the cache file at `path`, replacing it whole or not at all.
  // Records whose account holds '+' are left out: the file format cannot
  // carry them (they stay in memory and on the wire). False when nothing was
  // written: empty path, memory exhausted while serializing, or the file
  // could not be written; the old file is then as it was.
  bool Save(const std::string& path);

  size_t CountForTest();
  // Tests: after `allocations` more successful record or account
  // allocations, every further one fails as if memory were exhausted
  // (negative: no limit).
  void SetAllocationBudgetForTest(int64_t allocations) { allocationBudget_ = allocations; }
  // Tests: serialization buffers larger than `limit` bytes cannot be had.
  void SetBufferLimitForTest(size_t limit) { bufferLimit_ = limit; }

 private:
  // Serialize with mu_ held by the caller, `now` taken from the clock
  // before. `forFile` leaves out the records the cache file cannot carry and
  // writes times, as the file holds them. The whole room for every record is
  // reserved at once; without that much memory the result is false.
  bool SerializeLocked(uint32_t since, uint32_t now, bool withTimes, bool forFile,
                       OwnedBytes* block, size_t* length) REQUIRES(mu_);
  void ClearLocked() REQUIRES(mu_);
  bool ParseLocked(const uint8_t* data, size_t size) REQUIRES(mu_);

  bool TakeAllocation();
  LogonRecord* NewRecord(const char* account, size_t length, uint32_t time);
  // Whether `record` lies in the block of the records the last load read.
  bool Loaded(const LogonRecord* record) const REQUIRES(mu_);
  // Frees a record unless it lies in that block.
  void Release(LogonRecord* record) REQUIRES(mu_);

  platform::Clock& clock_;
  platform::FileSystem& files_;

  // Held across a whole Save: two saves of one file (the saver's period
  // and the stop's) write one temporary file, and must not interleave.
  Mutex saveMu_ ACQUIRED_BEFORE(mu_);
  Mutex mu_;
  CSortedIndex index_ GUARDED_BY(mu_);     // and so is every record it references
  size_t textBytes_ GUARDED_BY(mu_) = 0;   // the account lengths of all records
  uint32_t lifetime_ GUARDED_BY(mu_) = 0;  // seconds; 0: logons never expire
  // The records the last load read, one after another; they stay until the
  // next Clear, also those an Update has replaced.
  OwnedBytes loaded_ GUARDED_BY(mu_);
  size_t loadedSize_ GUARDED_BY(mu_) = 0;

  std::atomic<int64_t> allocationBudget_{-1};
  std::atomic<size_t> bufferLimit_{SIZE_MAX};
};

}  // namespace lumisto
