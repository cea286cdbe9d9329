#include "cache/cache_logon.h"

#include <cstdlib>
#include <cstring>

namespace lumisto {

namespace {
constexpr uint8_t kSeparator = '+';
// How many entries ahead the serializer starts loading pool entries and
// records: after Updates in random address order both lie scattered in
// memory, and waiting for each in turn would dominate the walk.
constexpr size_t kEntryPrefetch = 32;
constexpr size_t kRecordPrefetch = 16;

void PutBigEndian(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}
}  // namespace

CCacheLogon::CCacheLogon(platform::Clock& clock) : clock_(clock), files_(ownFiles_) {}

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
    std::lock_guard<std::mutex> lock(mu_);
    replaced = index_.Find(key);
    if (!index_.Insert(key, record)) {
      FreeLogonRecord(record);
      return false;
    }
    textBytes_ += length;
    if (replaced != nullptr) textBytes_ -= replaced->length;
  }
  FreeLogonRecord(replaced);
  return true;
}

bool CCacheLogon::Serialize(uint32_t since, bool withTimes, OwnedBytes* block, size_t* length) {
  std::lock_guard<std::mutex> lock(mu_);
  return SerializeLocked(since, withTimes, /*forFile=*/false, block, length);
}

bool CCacheLogon::SerializeLocked(uint32_t since, bool withTimes, bool forFile, OwnedBytes* block,
                                  size_t* length) {
  block->reset();
  *length = 0;
  CByteBuffer buffer;
  buffer.SetAllocationLimitForTest(bufferLimit_);
  if (!buffer.Allocate()) return false;
  uint8_t newest[4];
  PutBigEndian(newest, since);
  if (!buffer.Append(newest, 4)) return false;
  // Room for every record at once: growing a large block step by step
  // would move it again and again. Pages that a small reply never touches
  // cost nothing, and a reply much smaller than the room is trimmed below.
  // Without that much memory the buffer grows step by step instead.
  const size_t entryTail = withTimes ? 9 : 5;
  const size_t count = index_.Count();
  const size_t room = 4 + textBytes_ + count * entryTail;
  (void)buffer.Reserve(room);

  bool any = false;
  uint32_t greatest = 0;
  for (size_t i = count; i-- > 0;) {
    if (i >= kEntryPrefetch) index_.PrefetchEntry(i - kEntryPrefetch);
    if (i >= kRecordPrefetch) __builtin_prefetch(index_.RecordAt(i - kRecordPrefetch));
    const LogonRecord* record = index_.RecordAt(i);
    if (record->time <= since) continue;
    const char* account = record->account();
    if (forFile && std::memchr(account, kSeparator, record->length) != nullptr) continue;
    // Separator, address and time go in with one append.
    uint8_t tail[9];
    tail[0] = kSeparator;
    uint32_t address = AddressFromKey(index_.KeyAt(i));
    std::memcpy(tail + 1, &address, 4);
    tail[5] = static_cast<uint8_t>(record->time);
    tail[6] = static_cast<uint8_t>(record->time >> 8);
    tail[7] = static_cast<uint8_t>(record->time >> 16);
    tail[8] = static_cast<uint8_t>(record->time >> 24);
    if (!buffer.Append(account, record->length)) return false;
    if (!buffer.Append(tail, entryTail)) return false;
    if (!any || record->time > greatest) greatest = record->time;
    any = true;
  }

  *block = buffer.Detach(length);
  if (any) PutBigEndian(block->get(), greatest);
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
  for (size_t i = 0; i < index_.Count(); ++i) FreeLogonRecord(index_.RecordAt(i));
  index_.Reset();
  textBytes_ = 0;
}

void CCacheLogon::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
}

size_t CCacheLogon::CountForTest() {
  std::lock_guard<std::mutex> lock(mu_);
  return index_.Count();
}

}  // namespace lumisto
