#include "cache/cache_logon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace lumisto {

namespace {
constexpr uint8_t kSeparator = '+';
// Account texts are copied in whole pieces, so the last entry may write up
// to a piece past its end: the room for the entries has this much more.
constexpr size_t kWriteSlack = AccountTexts::kPiece;

void PutBigEndian(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// Writes the entry of `record` at `out` and returns its end. `out` must
// offer room for the entry plus kWriteSlack bytes.
template <bool kWithTimes>
uint8_t* WriteEntry(const AccountTexts& texts, const LogonRecord& record, uint8_t* out) {
  out = texts.Write(record.account, out);
  out[0] = kSeparator;
  const uint32_t address = AddressFromKey(record.key);
  std::memcpy(out + 1, &address, 4);
  if (kWithTimes) {
    const uint32_t time = record.time;
    const uint8_t littleEndian[4] = {static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8),
                                     static_cast<uint8_t>(time >> 16),
                                     static_cast<uint8_t>(time >> 24)};
    std::memcpy(out + 5, littleEndian, 4);
  }
  return out + (kWithTimes ? 9 : 5);
}

// Writes at `out`, in descending key order, the entry of every record held
// at slot position `start` or after it, and returns the end of what it
// wrote; `*greatest` becomes the greatest time written. kForFile leaves out
// the records whose account holds the separator, which the cache file
// cannot carry.
//
// Two ways to the same bytes: a walk over every key, keeping the records
// from `start` on, costs the size of the cache; the records from `start`
// on, gathered and sorted by key, cost what is served (and its logarithm).
// The cheaper one is taken. `tail` holds the gathered (key, position)
// pairs when it is not empty.
template <bool kWithTimes, bool kForFile>
uint8_t* WriteEntries(const CSortedIndex& index, const AccountTexts& texts, size_t start,
                      const std::vector<uint64_t>& tail, uint8_t* out, uint32_t* greatest) {
  uint32_t newest = 0;
  auto write = [&](const LogonRecord& record) {
    if (kForFile && texts.Holds(record.account, static_cast<char>(kSeparator))) return;
    out = WriteEntry<kWithTimes>(texts, record, out);
    newest = std::max(newest, record.time);
  };
  if (!tail.empty()) {
    for (uint64_t entry : tail) write(index.Slot(static_cast<uint32_t>(entry)));
  } else {
    index.WalkDescending([&](const LogonRecord& record, uint32_t position) {
      if (position >= start) write(record);
    });
  }
  *greatest = newest;
  return out;
}
}  // namespace

CCacheLogon::CCacheLogon(platform::Clock& clock, platform::FileSystem& files)
    : clock_(clock),
      files_(files),
      seenOrigin_(static_cast<int64_t>(clock.MonotonicMs() / 1000) - (int64_t{1} << 31)) {}

CCacheLogon::~CCacheLogon() { Clear(); }

bool CCacheLogon::TakeAllocation() {
  int64_t budget = allocationBudget_.load();
  while (budget >= 0) {
    if (budget == 0) return false;
    if (allocationBudget_.compare_exchange_weak(budget, budget - 1)) return true;
  }
  return true;
}

CCacheLogon::Moment CCacheLogon::Take() {
  Moment moment;
  moment.now = clock_.Now();
  const int64_t seen = static_cast<int64_t>(clock_.MonotonicMs() / 1000) - seenOrigin_;
  moment.seen = static_cast<uint32_t>(std::clamp<int64_t>(seen, 0, UINT32_MAX));
  return moment;
}

bool CCacheLogon::Correcting(const Moment& moment) const {
  return corrected_ && moment.seen - correctedAt_ <= kClockSlack;
}

void CCacheLogon::Corrected(uint32_t to, uint32_t from, const Moment& moment) {
  // A correction while the last one's time runs widens it: a time from
  // before either is served from the lower of their stamps.
  if (Correcting(moment)) {
    correctedTo_ = std::min(correctedTo_, to);
    correctedFrom_ = std::max(correctedFrom_, from);
  } else {
    correctedTo_ = to;
    correctedFrom_ = from;
  }
  correctedAt_ = moment.seen;
  corrected_ = true;
}

void CCacheLogon::FollowClock(const Moment& moment) {
  const uint32_t now = moment.now;
  if (newest_ <= now || newest_ - now <= kClockSlack) return;
  Corrected(now, newest_, moment);
  // The stamps ahead of the clock are a tail of the slots; brought back to
  // the clock they keep the slots in time order.
  const size_t first = index_.FirstNotBelow([now](const LogonRecord& r) { return r.time <= now; });
  for (size_t i = first; i < index_.Slots(); ++i) index_.MutableSlot(i).time = now;
  newest_ = now;
  ++generation_;
}

size_t CCacheLogon::StartFor(uint32_t since, const Moment& moment) const {
  uint32_t from = since;
  if (since > newest_ && since > moment.now) {
    // Not given by this cache since its stamps last followed the clock:
    // every logon.
    from = 0;
  } else if (since > correctedTo_ && since <= correctedFrom_ && Correcting(moment)) {
    // Perhaps given before the last correction: from the corrected stamps.
    from = correctedTo_;
  }
  from = std::max<uint32_t>(from, 1);
  size_t start = index_.FirstNotBelow([from](const LogonRecord& r) { return r.time < from; });
  if (lifetime_ != 0 && moment.seen > lifetime_) {
    // Records seen before this have outlived the lifetime; the monotonic
    // readings of the slots rise with their order, as their stamps do.
    const uint32_t oldest = moment.seen - lifetime_;
    start = std::max(
        start, index_.FirstNotBelow([oldest](const LogonRecord& r) { return r.seen < oldest; }));
  }
  return start;
}

SharedBytes CCacheLogon::Changed() {
  ++generation_;
  SharedBytes dropped;
  std::swap(dropped, kept_);
  return dropped;
}

bool CCacheLogon::Update(const char* account, uint32_t address) {
  if (account == nullptr) return false;
  const Moment moment = Take();
  const size_t length = std::strlen(account);
  if (!TakeAllocation()) return false;
  const uint32_t key = KeyFromAddress(address);

  SharedBytes dropped;  // let go after the lock
  MutexLock lock(&mu_);
  FollowClock(moment);
  LogonRecord record;
  record.key = key;
  // Neither reading goes below the last record's: the slots stay in the
  // order of both (two updates may read the clocks in one order and take the
  // lock in the other).
  record.time = std::max(moment.now, newest_);
  record.seen = moment.seen;
  if (index_.Slots() != 0)
    record.seen = std::max(record.seen, index_.Slot(index_.Slots() - 1).seen);
  // The same account at the same address again keeps its text.
  const LogonRecord* held = index_.Find(key);
  const bool sameText = held != nullptr && texts_.Equals(held->account, account, length);
  const size_t heldLength = held != nullptr ? texts_.Length(held->account) : 0;
  if (sameText) {
    record.account = held->account;
  } else if (!texts_.Add(account, length, &record.account)) {
    return false;
  }
  LogonRecord previous;
  bool had = false;
  if (!index_.Put(record, &previous, &had)) {
    if (!sameText) texts_.Release(record.account);
    return false;
  }
  if (had && !sameText) texts_.Release(previous.account);
  textBytes_ += length - heldLength;
  newest_ = record.time;
  dropped = Changed();
  CollectTexts();
  return true;
}

void CCacheLogon::CollectTexts() {
  constexpr size_t kMinimumGarbage = 64 * 1024;
  if (texts_.GarbageBytes() < kMinimumGarbage || texts_.GarbageBytes() < texts_.ArenaBytes() / 4)
    return;
  // Failing for want of memory leaves the garbage for a later try. The
  // records are reached through a plain pointer: Rebuild calls the walk
  // while this function holds the lock, which the lock annotations cannot
  // follow into a lambda.
  const size_t slots = index_.Slots();
  LogonRecord* const records = slots != 0 ? &index_.MutableSlot(0) : nullptr;
  texts_.Rebuild([records, slots](auto&& fn) {
    for (size_t i = 0; i < slots; ++i)
      if (!records[i].replaced()) fn(records[i].account);
  });
}

void CCacheLogon::SetLifetime(uint32_t seconds) {
  SharedBytes dropped;
  MutexLock lock(&mu_);
  lifetime_ = seconds;
  dropped = Changed();
}

bool CCacheLogon::Serialize(uint32_t since, bool withTimes, OwnedBytes* block, size_t* length) {
  const Moment moment = Take();
  MutexLock lock(&mu_);
  FollowClock(moment);
  return SerializeFrom(StartFor(since, moment), since, withTimes, /*forFile=*/false, block, length);
}

bool CCacheLogon::LogonsSince(uint32_t since, SharedBytes* reply) {
  *reply = SharedBytes();
  const Moment moment = Take();
  SharedBytes dropped;
  MutexLock lock(&mu_);
  FollowClock(moment);
  const size_t start = StartFor(since, moment);
  if (kept_.data != nullptr && keptGeneration_ == generation_ && keptStart_ == start) {
    *reply = kept_;
    return true;
  }
  OwnedBytes block;
  size_t length = 0;
  if (!SerializeFrom(start, since, /*withTimes=*/false, /*forFile=*/false, &block, &length) ||
      !reply->Adopt(std::move(block), length))
    return false;
  ++repliesBuilt_;
  // Only the reply of every logon is kept: the one a requesting server asks
  // for when it starts, and the large one. Replies since a recent time are
  // small and cheap to build.
  if (length > 4 && start == StartFor(0, moment)) {
    dropped = kept_;
    kept_ = *reply;
    keptStart_ = start;
    keptGeneration_ = generation_;
  }
  return true;
}

bool CCacheLogon::SerializeFrom(size_t start, uint32_t since, bool withTimes, bool forFile,
                                OwnedBytes* block, size_t* length) {
  block->reset();
  *length = 0;
  const size_t entryTail = withTimes ? 9 : 5;
  // The records served, gathered and sorted by key, when they are few
  // beside the records held (a sort of n costs about n log n; a walk over
  // the cache, the cache).
  std::vector<uint64_t> tail;
  const size_t slots = index_.Slots() - start;
  size_t room = 4 + kWriteSlack;
  if (slots != 0 && slots * 16 < index_.Count()) {
    try {
      tail.reserve(slots);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (size_t i = start; i < index_.Slots(); ++i) {
      const LogonRecord& record = index_.Slot(i);
      if (record.replaced()) continue;
      tail.push_back(uint64_t{record.key} << 32 | i);
      room += texts_.Length(record.account) + entryTail;
    }
    std::sort(tail.begin(), tail.end(), std::greater<uint64_t>());
  } else if (slots != 0) {
    room += textBytes_ + index_.Count() * entryTail;
  }

  CByteBuffer buffer;
  buffer.SetAllocationLimitForTest(bufferLimit_);
  if (!buffer.Allocate()) return false;
  // Room for every entry at once, so that the entries are written without
  // a check or a growth step of their own: growing a large block step by
  // step would move it again and again. Pages that a small reply never
  // touches cost nothing, and a reply much smaller than the room is trimmed
  // below.
  if (!buffer.Reserve(room)) return false;

  uint8_t* const begin = buffer.Tail();
  PutBigEndian(begin, since);
  uint32_t greatest = 0;
  uint8_t* end = begin + 4;
  if (slots != 0) {
    if (forFile) {
      end = WriteEntries<true, true>(index_, texts_, start, tail, end, &greatest);
    } else if (withTimes) {
      end = WriteEntries<true, false>(index_, texts_, start, tail, end, &greatest);
    } else {
      end = WriteEntries<false, false>(index_, texts_, start, tail, end, &greatest);
    }
  }
  buffer.Commit(static_cast<size_t>(end - begin));

  *block = buffer.Detach(length);
  if (*length > 4) PutBigEndian(block->get(), greatest);
  // Trimming is only an economy: a block that cannot be shrunk stays whole.
  if (*length + CByteBuffer::kDefaultStep < room) {
    void* trimmed = std::realloc(block->get(), *length);
    if (trimmed != nullptr) {
      (void)block->release();
      block->reset(static_cast<uint8_t*>(trimmed));
    }
  }
  return true;
}

void CCacheLogon::ClearLocked() {
  index_.Reset();
  texts_.Clear();
  textBytes_ = 0;
  newest_ = 0;
  corrected_ = false;
  Changed();
}

void CCacheLogon::Clear() {
  MutexLock lock(&mu_);
  ClearLocked();
}

size_t CCacheLogon::CountForTest() {
  MutexLock lock(&mu_);
  return index_.Count();
}

}  // namespace lumisto
