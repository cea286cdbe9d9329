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
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cache/cache_logon.h"
#include "platform/large_block.h"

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
  MutexLock lock(&mu_);
  ClearLocked();
  if (ParseLocked(data, size)) return true;
  ClearLocked();
  return false;
}

bool CCacheLogon::ParseLocked(const uint8_t* data, size_t size) {
  // A first pass counts the records and the room they take, so that the
  // index and the records are each made once, at their full size: grown
  // step by step, or allocated one by one, a large file would cost many
  // copies of the index and a million allocations.
  size_t count = 0;
  size_t room = 0;
  size_t start, plus;
  for (RecordScanner scan(data, size); scan.Next(&start, &plus);) {
    const size_t recordSize = LogonRecordSize(AccountLength(data, start, plus));
    if (recordSize == 0) return false;
    ++count;
    room += recordSize;
  }
  if (count == 0) return true;
  if (!index_.Reserve(count) || !TakeAllocation()) return false;
  loaded_.reset(static_cast<uint8_t*>(std::malloc(room)));
  if (loaded_ == nullptr) return false;
  loadedSize_ = room;
  platform::AdviseLargeBlock(loaded_.get(), room);

  uint8_t* place = loaded_.get();
  for (RecordScanner scan(data, size); scan.Next(&start, &plus);) {
    const size_t length = AccountLength(data, start, plus);
    uint32_t address;
    std::memcpy(&address, data + plus + 1, 4);
    const uint8_t* t = data + plus + 5;
    const uint32_t time =
        uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
    LogonRecord* record =
        PlaceLogonRecord(place, reinterpret_cast<const char*>(data + start), length, time);
    place += LogonRecordSize(length);
    // Appended unordered and sorted once at the end: a file written in
    // descending order would otherwise put every record at the front of the
    // index and shift all the others.
    if (!index_.Append(KeyFromAddress(address), record)) return false;
    textBytes_ += length;
  }
  // Two records for one address make the whole file unusable.
  return index_.Sort();
}

bool CCacheLogon::Save(const std::string& path) {
  if (path.empty()) return false;
  MutexLock saving(&saveMu_);
  OwnedBytes block;
  size_t length = 0;
  const uint32_t now = clock_.Now();
  {
    MutexLock lock(&mu_);
    if (!SerializeLocked(0, now, /*withTimes=*/true, /*forFile=*/true, &block, &length))
      return false;
  }
  // The file is written outside the lock: updates and requests wait only
  // for the serialization, never for the disk.
  return files_.ReplaceFile(path, block.get() + 4, length - 4);
}

}  // namespace lumisto
