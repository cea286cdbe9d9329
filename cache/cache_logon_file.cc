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
  if (size <= kAddressAndTime) return true;
  // A '+' counts only where at least eight bytes follow it.
  const size_t examined = size - kAddressAndTime;
  size_t start = 0;
  while (start < examined) {
    const void* found = std::memchr(data + start, '+', examined - start);
    if (found == nullptr) break;
    size_t plus = static_cast<size_t>(static_cast<const uint8_t*>(found) - data);
    const char* text = reinterpret_cast<const char*>(data + start);
    const void* nul = std::memchr(text, '\0', plus - start);
    size_t length =
        nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : plus - start;
    uint32_t address;
    std::memcpy(&address, data + plus + 1, 4);
    const uint8_t* t = data + plus + 5;
    uint32_t time =
        uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;

    LogonRecord* record = NewRecord(text, length, time);
    if (record == nullptr) return false;
    // Appended unordered and sorted once at the end: a file written in
    // descending order would otherwise put every record at the front of the
    // index and shift all the others.
    if (!index_.Append(KeyFromAddress(address), record)) {
      FreeLogonRecord(record);
      return false;
    }
    textBytes_ += length;
    start = plus + 1 + kAddressAndTime;
  }
  // Two records for one address make the whole file unusable.
  return index_.Sort();
}

bool CCacheLogon::Save(const std::string& path) {
  if (path.empty()) return false;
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
