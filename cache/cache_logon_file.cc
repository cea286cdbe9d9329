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
#include <cstring>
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
  if (!TakeAllocation() || !index_.Reserve(count) || !texts_.Reserve(textRoom)) return false;

  for (RecordScanner scan(data, size); scan.Next(&start, &plus);) {
    const size_t length = AccountLength(data, start, plus);
    LogonRecord record;
    uint32_t address;
    std::memcpy(&address, data + plus + 1, 4);
    record.key = KeyFromAddress(address);
    const uint8_t* t = data + plus + 5;
    record.time =
        uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
    if (!texts_.Add(reinterpret_cast<const char*>(data + start), length, &record.account) ||
        !index_.Append(record))
      return false;
    textBytes_ += length;
  }
  // Into time order; two records for one address make the whole file
  // unusable.
  if (!index_.Sort()) return false;

  // A loaded logon is as old as the wall clock says now (no older than
  // the monotonic scale reaches, none younger than now); in time order,
  // these readings rise as the records' stamps do.
  for (size_t i = 0; i < index_.Slots(); ++i) {
    LogonRecord& record = index_.MutableSlot(i);
    const uint32_t age = moment.now > record.time ? moment.now - record.time : 0;
    record.seen = moment.seen > age ? moment.seen - age : 0;
  }
  // New stamps never go below what the file says was given.
  newest_ = index_.Slot(index_.Slots() - 1).time;
  return true;
}

bool CCacheLogon::Save(const std::string& path) {
  if (path.empty()) return false;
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
