#include "cache/sorted_index.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

#include "platform/large_block.h"

namespace lumisto {

size_t LogonRecordSize(size_t length) {
  constexpr size_t kPiece = LogonRecord::kTextPiece;
  if (length > std::numeric_limits<uint32_t>::max() - kPiece) return 0;
  return sizeof(LogonRecord) + (length + 1 + kPiece - 1) / kPiece * kPiece;
}

LogonRecord* PlaceLogonRecord(void* place, const char* account, size_t length, uint32_t time) {
  LogonRecord* record = new (place) LogonRecord;
  record->length = static_cast<uint32_t>(length);
  record->time = time;
  char* text = reinterpret_cast<char*>(record + 1);
  std::memcpy(text, account, length);
  std::memset(text + length, 0, LogonRecordSize(length) - sizeof(LogonRecord) - length);
  return record;
}

LogonRecord* NewLogonRecord(const char* account, size_t length, uint32_t time) {
  const size_t size = LogonRecordSize(length);
  if (size == 0) return nullptr;
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  return PlaceLogonRecord(block, account, length, time);
}

void FreeLogonRecord(LogonRecord* record) {
  if (record == nullptr) return;
  record->~LogonRecord();
  std::free(record);
}

bool CSortedIndex::Search(uint32_t key, size_t* position) const {
  ptrdiff_t low = -1;
  ptrdiff_t high = static_cast<ptrdiff_t>(order_.size());
  while (high - low >= 2) {
    ptrdiff_t middle = low + (high - low) / 2;
    uint32_t probe = pool_[order_[middle]].key;
    if (key < probe) {
      high = middle;
    } else if (key > probe) {
      low = middle;
    } else {
      *position = static_cast<size_t>(middle);
      return true;
    }
  }
  *position = static_cast<size_t>(high);
  return false;
}

LogonRecord* CSortedIndex::Find(uint32_t key) const {
  size_t position;
  return Search(key, &position) ? pool_[order_[position]].record : nullptr;
}

bool CSortedIndex::MakeRoom() {
  if (pool_.capacity() - pool_.size() > kMinFree) return true;
  size_t grown = pool_.capacity() + kGrowth;
  // Positions are 32-bit; an index of four billion addresses is the whole
  // address space and cannot be reached.
  if (grown > std::numeric_limits<uint32_t>::max()) return false;
  try {
    pool_.reserve(grown);
    order_.reserve(grown);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CSortedIndex::Insert(uint32_t key, LogonRecord* record) {
  size_t position;
  if (Search(key, &position)) {
    pool_[order_[position]].record = record;
    return true;
  }
  if (!MakeRoom()) return false;
  // Both arrays have room reserved: neither call below allocates.
  order_.insert(order_.begin() + static_cast<ptrdiff_t>(position),
                static_cast<uint32_t>(pool_.size()));
  pool_.push_back({key, record});
  return true;
}

bool CSortedIndex::Reserve(size_t count) {
  // The room MakeRoom wants left over after the last of them, so that
  // filling the reserved room does not grow the arrays once more.
  const size_t wanted = pool_.size() + count + kMinFree + 1;
  if (wanted <= pool_.capacity()) return true;
  if (wanted > std::numeric_limits<uint32_t>::max()) return false;
  try {
    pool_.reserve(wanted);
    order_.reserve(wanted);
  } catch (const std::bad_alloc&) {
    return false;
  }
  platform::AdviseLargeBlock(pool_.data(), pool_.capacity() * sizeof(Entry));
  platform::AdviseLargeBlock(order_.data(), order_.capacity() * sizeof(uint32_t));
  return true;
}

bool CSortedIndex::Append(uint32_t key, LogonRecord* record) {
  if (!MakeRoom()) return false;
  order_.push_back(static_cast<uint32_t>(pool_.size()));
  pool_.push_back({key, record});
  return true;
}

bool CSortedIndex::Sort() {
  auto byKey = [this](uint32_t a, uint32_t b) { return pool_[a].key < pool_[b].key; };
  auto byKeyDescending = [this](uint32_t a, uint32_t b) { return pool_[a].key > pool_[b].key; };
  if (std::is_sorted(order_.begin(), order_.end(), byKeyDescending)) {
    // The order the cache file is written in.
    std::reverse(order_.begin(), order_.end());
  } else if (!std::is_sorted(order_.begin(), order_.end(), byKey)) {
    std::sort(order_.begin(), order_.end(), byKey);
  }
  auto sameKey = [this](uint32_t a, uint32_t b) { return pool_[a].key == pool_[b].key; };
  return std::adjacent_find(order_.begin(), order_.end(), sameKey) == order_.end();
}

void CSortedIndex::Reset() {
  std::vector<Entry>().swap(pool_);
  std::vector<uint32_t>().swap(order_);
}

}  // namespace lumisto
