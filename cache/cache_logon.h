// The logon cache: for each IPv4 address at which a logon was seen, the
// account last seen there and when.
//
// The resolver threads write into it (Update), the connection workers and
// the periodic saver read it (LogonsSince, Serialize), and the cache file
// carries it across restarts (Load at start-up, Save every MAPInterval
// seconds).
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
// it names.
//
// Times, and why no logon is hidden from a requesting server that asks
// since the newest time of its last reply, whatever the wall clock does:
//   - A logon is stamped with the wall clock, but never below the newest
//     stamp the cache has given (newest_, which a load takes from the file):
//     a clock set back makes new logons share the newest stamp instead of
//     falling behind what a requesting server has already been told.
//   - "Since T" serves the logons stamped T or later: the second of a
//     reply's newest time is served again with the next request, so logons
//     stamped in that second after the reply are not lost. A requesting
//     server sees such logons twice, which it takes in its stride. A time
//     of 0 is never served (nor saved): it means no time.
//   - A stamp more than kClockSlack seconds ahead of the wall clock cannot
//     stand: the clock was set back that far, or was that far ahead when the
//     stamp was made. Each stamp ahead of the clock is then brought back to
//     the clock (a correction), and the newest stamp with them, so that
//     stamps follow the clock again instead of staying pinned for as long as
//     the step (a year, for a clock a year ahead for a few seconds).
//   - A requesting server may hold a time from before a correction, above
//     the stamps as corrected. For kClockSlack seconds after a correction
//     (by the monotonic clock), every "since" between the corrected stamps
//     and the highest stamp corrected is served from the corrected stamps.
//   - A "since" ahead of both the clock and every stamp was not given since
//     the stamps last followed the clock (or comes from anywhere else): every
//     logon is served, and the reply's newest time follows the clock again.
// So a requesting server that asks at least once every kClockSlack seconds
// never misses a logon. A step back of the clock costs repeated logons of
// at most kClockSlack seconds for as long; a longer step costs, besides,
// one reply of every logon to each requesting server that holds a time from
// before it.
//
// Across a restart the stamps go on from the newest time in the file. What
// was given after the last save is lost with the logons themselves, and so
// is the time after a correction: when the clock at a restart stands behind
// a time a requesting server was given after the last save (the clock was
// set back, or stamps stood ahead of it), the logons recorded after the
// restart before the clock reaches that time are missed by that server if
// it first asks again only after the clock has passed it.
// With a lifetime set (the configuration's MAPLifetime), a logon older than
// the lifetime is no longer served nor saved. Ages are measured with the
// monotonic clock, so no setting of the wall clock brings an expired logon
// back; a logon loaded from the file is taken to be as old as the wall
// clock says at the load. An expired logon stays in memory until its
// address is recorded again; with no lifetime (0) logons never expire.
//
// How a reply costs what it returns, not the size of the cache: records are
// kept in the order of their stamps (sorted_index.h), so the logons since T
// are a tail of them, found by a binary search and put in key order on
// their own; and the reply of every logon, once built, is kept and handed
// to every request it answers until the cache changes (LogonsSince).
//
// Ownership: the cache owns every record and account text. Locking: mu_
// guards the records, the texts and the kept reply; each operation holds it
// from its first access to the records to its last, so a serialization is a
// consistent snapshot. Nothing else is locked while mu_ is held, and no file
// or network work is done under it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/mutex.h"
#include "cache/account_texts.h"
#include "cache/byte_buffer.h"
#include "cache/sorted_index.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace lumisto {

class CCacheLogon {
 public:
  // The furthest a stamp may stand ahead of the wall clock before it is
  // brought back to it, and how long "since" times above stamps so brought
  // back are served from them (see above).
  static constexpr uint32_t kClockSlack = 300;

  // Load and Save read and replace the file through `files`.
  CCacheLogon(platform::Clock& clock, platform::FileSystem& files);
  ~CCacheLogon();
  CCacheLogon(const CCacheLogon&) = delete;
  CCacheLogon& operator=(const CCacheLogon&) = delete;

  // Records that `account` was seen at `address` (network byte order) now.
  // False when the account is null or memory is exhausted; the cache is then
  // as it was (an existing record keeps its old account and time).
  bool Update(const char* account, uint32_t address);

  // Logons older than `seconds` (by the monotonic clock) are left out of
  // every later serialization and save; 0 (the default) keeps every logon.
  void SetLifetime(uint32_t seconds);

  // The reply to a type 6 request: the serialized form without times of the
  // logons since `since`. The block may be shared with other requests; it
  // stays valid while `*reply` holds it. False (memory) leaves `*reply`
  // empty.
  bool LogonsSince(uint32_t since, SharedBytes* reply);

  // Builds the serialized form of the logons since `since` that have not
  // outlived the lifetime, with or without times, in a block of the
  // caller's own. On failure (memory) `*block` is null, `*length` 0.
  bool Serialize(uint32_t since, bool withTimes, OwnedBytes* block, size_t* length);

  // Frees every record and text, and forgets the newest stamp.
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

  // Writes every logon with a time above 0 that has not outlived the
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
  // Tests: how many replies LogonsSince has built (not handed again).
  uint64_t RepliesBuiltForTest() { return repliesBuilt_; }

 private:
  // What the clock said when an operation began.
  struct Moment {
    uint32_t now;   // wall clock
    uint32_t seen;  // monotonic, on the records' scale
  };
  Moment Take();

  // Brings stamps more than kClockSlack ahead of the clock back to it.
  void FollowClock(const Moment& moment) REQUIRES(mu_);
  // Opens (or widens) the time after a correction: sinces in (to, from]
  // are served from `to`.
  void Corrected(uint32_t to, uint32_t from, const Moment& moment) REQUIRES(mu_);
  // Whether the time after the last correction runs.
  bool Correcting(const Moment& moment) const REQUIRES(mu_);
  // The first slot position served for `since` at `moment` (the logons
  // served are the records held at that position and after it).
  size_t StartFor(uint32_t since, const Moment& moment) const REQUIRES(mu_);
  // Serializes the records held from slot position `start` on, `since`
  // going into the header when there is none. `forFile` leaves out the
  // records the cache file cannot carry and writes times, as the file holds
  // them. Without the memory the result is false.
  bool SerializeFrom(size_t start, uint32_t since, bool withTimes, bool forFile, OwnedBytes* block,
                     size_t* length) REQUIRES(mu_);
  void ClearLocked() REQUIRES(mu_);
  // Reads the records of a file's bytes into the empty cache; `moment` is
  // when the load began.
  bool ParseLocked(const uint8_t* data, size_t size, const Moment& moment) REQUIRES(mu_);
  // Copies the texts still in use into a fresh arena once a quarter of it
  // is garbage.
  void CollectTexts() REQUIRES(mu_);
  // The cache changed: the kept reply no longer answers anything. It is
  // handed to the caller, to be let go outside the lock.
  SharedBytes Changed() REQUIRES(mu_);

  bool TakeAllocation();

  platform::Clock& clock_;
  platform::FileSystem& files_;
  // The monotonic reading (seconds) that records' `seen` counts from: 2^31
  // seconds before the cache was made, so that records loaded with any age
  // a 32-bit time can give fit on the scale.
  const int64_t seenOrigin_;

  // Held across a whole Save: two saves of one file (the saver's period
  // and the stop's) write one temporary file, and must not interleave.
  Mutex saveMu_ ACQUIRED_BEFORE(mu_);
  Mutex mu_;
  CSortedIndex index_ GUARDED_BY(mu_);
  AccountTexts texts_ GUARDED_BY(mu_);
  size_t textBytes_ GUARDED_BY(mu_) = 0;   // the account lengths of the records held
  uint32_t lifetime_ GUARDED_BY(mu_) = 0;  // seconds; 0: logons never expire
  uint32_t newest_ GUARDED_BY(mu_) = 0;    // the newest stamp given
  // The last correction, if any since the cache was filled: stamps above
  // correctedTo_, up to correctedFrom_, were brought down to correctedTo_
  // when the monotonic scale read correctedAt_.
  bool corrected_ GUARDED_BY(mu_) = false;
  uint32_t correctedTo_ GUARDED_BY(mu_) = 0;
  uint32_t correctedFrom_ GUARDED_BY(mu_) = 0;
  uint32_t correctedAt_ GUARDED_BY(mu_) = 0;
  // The reply of every logon (LogonsSince), kept while the cache does not
  // change: the slot position it starts at and the generation it was
  // built in. Every change counts a new generation.
  uint64_t generation_ GUARDED_BY(mu_) = 0;
  SharedBytes kept_ GUARDED_BY(mu_);
  size_t keptStart_ GUARDED_BY(mu_) = 0;
  uint64_t keptGeneration_ GUARDED_BY(mu_) = 0;

  std::atomic<int64_t> allocationBudget_{-1};
  std::atomic<size_t> bufferLimit_{SIZE_MAX};
  std::atomic<uint64_t> repliesBuilt_{0};
};

}  // namespace lumisto
