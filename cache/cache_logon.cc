#include "cache/cache_logon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lumisto {

namespace {
constexpr uint8_t kSeparator = '+';
// Account texts are copied in whole pieces, so the last entry may write up
// to a piece past its end: the room for the entries has this much more.
constexpr size_t kWriteSlack = LogonRecord::kTextPiece;

void PutBigEndian(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// Writes at `out` the entry of every record newer than `since`, in
// descending key order, and returns the end of what it wrote; `*greatest`
// becomes the greatest time written (0 when none is: a written time is
// above `since`, so above 0). `out` must offer room for every record's entry
// plus kWriteSlack bytes. kForFile leaves out the records whose account
// holds the separator, which the cache file cannot carry.
template <bool kWithTimes, bool kForFile>
uint8_t* WriteEntries(const CSortedIndex& index, uint32_t since, uint8_t* out, uint32_t* greatest) {
  constexpr size_t kPiece = LogonRecord::kTextPiece;
  uint32_t newest = 0;
  index.WalkDescending([&](uint32_t key, const LogonRecord* record) {
    const uint32_t time = record->time;
    if (time <= since) return;
    const char* account = record->account();
    const size_t length = record->length;
    if (kForFile && std::memchr(account, kSeparator, length) != nullptr) return;
    // The text is padded to whole pieces, at least one; what a piece writes
    // past the text is overwritten by the separator and what follows.
    std::memcpy(out, account, kPiece);
    for (size_t k = kPiece; k < length; k += kPiece) std::memcpy(out + k, account + k, kPiece);
    out += length;
    out[0] = kSeparator;
    const uint32_t address = AddressFromKey(key);
    std::memcpy(out + 1, &address, 4);
    if (kWithTimes) {
      const uint8_t littleEndian[4] = {static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8),
                                       static_cast<uint8_t>(time >> 16),
                                       static_cast<uint8_t>(time >> 24)};
      std::memcpy(out + 5, littleEndian, 4);
    }
    out += kWithTimes ? 9 : 5;
    if (time > newest) newest = time;
  });
  *greatest = newest;
  return out;
}
}  // namespace

CCacheLogon::CCacheLogon(platform::Clock& clock, platform::FileSystem& files)
    : clock_(clock), files_(files) {}

CCacheLogon::~CCacheLogon() { Clear(); }

bool CCacheLogon::TakeAllocation() {
  int64_t budget = allocationBudget_.load();
  while (budget >= 0) {
    if (budget == 0) return false;
    if (allocationBudget_.compare_exchange_weak(budget, budget - 1)) return true;
  }
  return true;
}

LogonRecord* CCacheLogon::NewRecord(const char* account, size_t length, uint32_t time) {
  if (!TakeAllocation()) return nullptr;
  return NewLogonRecord(account, length, time);
}

bool CCacheLogon::Update(const char* account, uint32_t address) {
  if (account == nullptr) return false;
  uint32_t now = clock_.Now();
  // The new record, account included, is made before anything changes and
  // outside the lock: running out of memory leaves the old logon as it was,
  // never a record without an account.
  size_t length = std::strlen(account);
  LogonRecord* record = NewRecord(account, length, now);
  if (record == nullptr) return false;
  uint32_t key = KeyFromAddress(address);

  LogonRecord* replaced;
  {
    MutexLock lock(&mu_);
    replaced = index_.Find(key);
    if (!index_.Insert(key, record)) {
      FreeLogonRecord(record);
      return false;
    }
    textBytes_ += length;
    if (replaced != nullptr) textBytes_ -= replaced->length;
    // A record the load read stays in its block until the next Clear.
    if (replaced != nullptr && Loaded(replaced)) replaced = nullptr;
  }
  FreeLogonRecord(replaced);
  return true;
}

void CCacheLogon::SetLifetime(uint32_t seconds) {
  MutexLock lock(&mu_);
  lifetime_ = seconds;
}

bool CCacheLogon::Serialize(uint32_t since, bool withTimes, OwnedBytes* block, size_t* length) {
  const uint32_t now = clock_.Now();
  MutexLock lock(&mu_);
  return SerializeLocked(since, now, withTimes, /*forFile=*/false, block, length);
}

bool CCacheLogon::SerializeLocked(uint32_t since, uint32_t now, bool withTimes, bool forFile,
                                  OwnedBytes* block, size_t* length) {
  block->reset();
  *length = 0;
  CByteBuffer buffer;
  buffer.SetAllocationLimitForTest(bufferLimit_);
  if (!buffer.Allocate()) return false;
  // Room for every record at once, so that the entries are written without
  // a check or a growth step of their own: growing a large block step by
  // step would move it again and again. Pages that a small reply never
  // touches cost nothing, and a reply much smaller than the room is trimmed
  // below.
  const size_t entryTail = withTimes ? 9 : 5;
  const size_t room = 4 + textBytes_ + index_.Count() * entryTail + kWriteSlack;
  if (!buffer.Reserve(room)) return false;

  // A logon is served while its age (now minus its time) is at most the
  // lifetime: the times up to now - lifetime - 1 have expired, so the
  // expiry is one more lower bound beside `since` and costs the walk
  // nothing. A time ahead of the clock has not expired.
  uint32_t after = since;
  if (lifetime_ != 0 && now > lifetime_) after = std::max(after, now - lifetime_ - 1);

  uint8_t* const start = buffer.Tail();
  PutBigEndian(start, since);
  uint32_t greatest = 0;
  uint8_t* end;
  if (forFile) {
    end = WriteEntries<true, true>(index_, after, start + 4, &greatest);
  } else if (withTimes) {
    end = WriteEntries<true, false>(index_, after, start + 4, &greatest);
  } else {
    end = WriteEntries<false, false>(index_, after, start + 4, &greatest);
  }
  buffer.Commit(static_cast<size_t>(end - start));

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

bool CCacheLogon::Loaded(const LogonRecord* record) const {
  const auto at = reinterpret_cast<uintptr_t>(record);
  const auto begin = reinterpret_cast<uintptr_t>(loaded_.get());
  return loaded_ != nullptr && at >= begin && at < begin + loadedSize_;
}

void CCacheLogon::Release(LogonRecord* record) {
  if (!Loaded(record)) FreeLogonRecord(record);
}

void CCacheLogon::ClearLocked() {
  for (size_t i = 0; i < index_.Count(); ++i) Release(index_.RecordAt(i));
  index_.Reset();
  textBytes_ = 0;
  loaded_.reset();
  loadedSize_ = 0;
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
