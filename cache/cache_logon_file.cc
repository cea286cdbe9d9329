// Loading and saving the logon cache file (etc/mapping.dat).
//
// Layout: binary, a plain sequence of records with no header, count,
// version, separator or terminator; an empty file holds no record.
//   account text (0 or more bytes, no terminator)
//   '+' (0x2B)
//   4 bytes  IPv4 address, network order
//   4 bytes  time, unsigned 32-bit little-endian, seconds since 1970 UTC
// This is the serialized form with times, less its 4-byte newest field.
// Records are written in descending address order; the reader depends on no
// order. There is no escape: the reader ends an account text at the first
// '+' that has at least eight bytes after it, so an account holding '+'
// cannot be written (Save leaves such records out). A NUL byte inside an
// account text ends it there. Trailing bytes that hold no such '+' (a
// cut-off last record, or a whole file of 1 to 8 bytes) are ignored.
//
// The times are the stamps the cache gave (cache_logon.h): after a load, the
// newest of them is the least the next stamp can be. A loaded record's age
// (for the lifetime) is the wall clock's reading at the load less its time.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cache/cache_logon.h"

namespace lumisto {

namespace {
constexpr size_t kAddressAndTime = 8;

// Finds the records of a file's bytes one after another: where each one's
// account text begins, and where its '+' stands (the address and the time
// follow it).
class RecordScanner {
 public:
  RecordScanner(const uint8_t* data, size_t size)
      : data_(data), examined_(size > kAddressAndTime ? size - kAddressAndTime : 0) {}

  bool Next(size_t* start, size_t* plus) {
    // A '+' counts only where at least eight bytes follow it.
    if (next_ >= examined_) return false;
    const void* found = std::memchr(data_ + next_, '+', examined_ - next_);
    if (found == nullptr) {
      next_ = examined_;
      return false;
    }
    *start = next_;
    *plus = static_cast<size_t>(static_cast<const uint8_t*>(found) - data_);
    next_ = *plus + 1 + kAddressAndTime;
    return true;
  }

 private:
  const uint8_t* const data_;
  const size_t examined_;  // bytes where a '+' may stand
  size_t next_ = 0;
};
// The length of the account text of the record at `start`: up to its '+'
// at `plus`, or to a NUL byte before it.
size_t AccountLength(const uint8_t* data, size_t start, size_t plus) {
  const void* nul = std::memchr(data + start, '\0', plus - start);
  return nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data + start))
                        : plus - start;
}

}  // namespace

bool CCacheLogon::Load(const std::string& path) {
  if (path.empty()) return false;
  std::vector<uint8_t> content;
  platform::FileReadResult read = files_.ReadFile(path, &content);
  if (read == platform::FileReadResult::kCannotOpen) return false;
  if (read != platform::FileReadResult::kOk) {
    Clear();
    return false;
  }
  return LoadContent(content.data(), content.size());
}

bool CCacheLogon::LoadContent(const uint8_t* data, size_t size) {
  const Moment moment = Take();
  MutexLock lock(&mu_);
  ClearLocked();
  const bool parsed = ParseLocked(data, size, moment);
  if (!parsed) ClearLocked();
  Changed();
  return parsed;
}

bool CCacheLogon::ParseLocked(const uint8_t* data, size_t size, const Moment& moment) {
  // A first pass counts the records and the bytes their texts take, so that
  // the records and the arena are each made once, at their full size: grown
  // step by step, a large file would cost many copies of both.
  size_t count = 0;
  size_t textRoom = 0;
  size_t start, plus;
  for (RecordScanner scan(data, size); scan.Next(&start, &plus);) {
    const size_t length = AccountLength(data, start, plus);
    // What the arena takes of it: the text after its domain (the domains
    // are held once), and a length before a long one.
    const void* backslash = std::memchr(data + start, '\\', length);
    const size_t domain =
        backslash != nullptr
            ? static_cast<size_t>(static_cast<const uint8_t*>(backslash) - (data + start)) + 1
            : 0;
    textRoom += length - domain + (length - domain >= AccountTexts::kLongText ? 4 : 0);
    ++count;
  }
  if (count == 0) return true;
  // Where each record starts is kept in 32 bits beside its time: a file of
  // 4 GiB would hold some 170 million logons, more than any network has.
  if (size > UINT32_MAX) return false;
  // Every large block the load needs is had before any is freed: a block
  // freed first would lead the allocator to keep the next ones of its size
  // for itself, and the memory they take after the load with them.
  std::unique_ptr<uint64_t[]> sorted(new (std::nothrow) uint64_t[count]);
  std::unique_ptr<uint64_t[]> other(new (std::nothrow) uint64_t[count]);
  if (sorted == nullptr || other == nullptr || !TakeAllocation() || !index_.Reserve(count) ||
      !texts_.Reserve(textRoom))
    return false;

  // The records by time (where each starts beside its time), so that they
  // are made in the order of their times, as the cache keeps them.
  size_t n = 0;
  for (RecordScanner scan(data, size); scan.Next(&start, &plus);) {
    const uint8_t* t = data + plus + 5;
    const uint32_t time =
        uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
    sorted[n++] = uint64_t{time} << 32 | start;
  }
  if (!SortByUpperHalf(sorted.get(), other.get(), count)) return false;

  for (size_t i = 0; i < count; ++i) {
    const uint32_t time = static_cast<uint32_t>(sorted[i] >> 32);
    start = static_cast<uint32_t>(sorted[i]);
    // The record's '+' is the first after its start: the scan found it so.
    plus = static_cast<size_t>(
        static_cast<const uint8_t*>(std::memchr(data + start, '+', size - start)) - data);
    const size_t length = AccountLength(data, start, plus);
    LogonRecord record;
    uint32_t address;
    std::memcpy(&address, data + plus + 1, 4);
    record.key = KeyFromAddress(address);
    record.time = time;
    // A loaded logon is as old as the wall clock says now (none younger
    // than now); in time order these readings rise as the times do.
    const uint32_t age = moment.now > time ? moment.now - time : 0;
    record.seen = moment.seen > age ? moment.seen - age : 0;
    if (!texts_.Add(reinterpret_cast<const char*>(data + start), length, &record.account) ||
        !index_.Append(record))
      return false;
    textBytes_ += length;
  }
  // The order by address; two records for one address make the whole file
  // unusable.
  if (!index_.Sort(sorted.get(), other.get())) return false;
  // New stamps never go below what the file says was given.
  newest_ = index_.Slot(index_.Slots() - 1).time;
  return true;
}

bool CCacheLogon::Save(const std::string& path) {
  if (path.empty()) return false;
  MutexLock saving(&saveMu_);
  OwnedBytes block;
  size_t length = 0;
  const Moment moment = Take();
  {
    MutexLock lock(&mu_);
    FollowClock(moment);
    if (!SerializeFrom(StartFor(0, moment), 0, /*withTimes=*/true, /*forFile=*/true, &block,
                       &length))
      return false;
  }
  // The file is written outside the lock: updates and requests wait only
  // for the serialization, never for the disk.
  return files_.ReplaceFile(path, block.get() + 4, length - 4);
}

}  // namespace lumisto
