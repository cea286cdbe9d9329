#include "cache/sorted_index.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "platform/large_block.h"

namespace lumisto {

namespace {

// Positions are 32-bit; an index of four billion slots is far beyond any
// address space the agent will see.
constexpr size_t kMaxSlots = std::numeric_limits<uint32_t>::max();

size_t Grown(size_t capacity) { return capacity + std::max(CSortedIndex::kGrowth, capacity / 8); }

template <typename T>
bool ReserveExactly(std::vector<T>* v, size_t capacity) {
  if (capacity <= v->capacity()) return true;
  if (capacity > kMaxSlots) return false;
  try {
    v->reserve(capacity);
  } catch (const std::bad_alloc&) {
    return false;
  }
  platform::AdviseLargeBlock(v->data(), v->capacity() * sizeof(T));
  return true;
}

}  // namespace

bool SortByUpperHalf(uint64_t* values, uint64_t* other, size_t n) {
  auto upper = [](uint64_t a, uint64_t b) { return (a >> 32) < (b >> 32); };
  if (std::is_sorted(values, values + n, upper)) return true;
  constexpr size_t kBuckets = 65536;
  std::unique_ptr<uint32_t[]> buckets(new (std::nothrow) uint32_t[kBuckets]);
  if (buckets == nullptr) return false;
  uint32_t* const counts = buckets.get();
  uint64_t* from = values;
  uint64_t* to = other;
  for (int shift : {32, 48}) {
    std::fill(counts, counts + kBuckets, 0u);
    for (size_t i = 0; i < n; ++i) ++counts[(from[i] >> shift) & 0xFFFF];
    uint32_t at = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      const uint32_t count = counts[b];
      counts[b] = at;
      at += count;
    }
    for (size_t i = 0; i < n; ++i) to[counts[(from[i] >> shift) & 0xFFFF]++] = from[i];
    std::swap(from, to);
  }
  // Two passes: the result is back in `values`.
  return true;
}

bool CSortedIndex::Search(uint32_t key, size_t* position) const {
  ptrdiff_t low = -1;
  ptrdiff_t high = static_cast<ptrdiff_t>(order_.size());
  while (high - low >= 2) {
    ptrdiff_t middle = low + (high - low) / 2;
    uint32_t probe = slots_[order_[middle]].key;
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

const LogonRecord* CSortedIndex::Find(uint32_t key) const {
  size_t position;
  return Search(key, &position) ? &slots_[order_[position]] : nullptr;
}

bool CSortedIndex::MakeRoom() {
  if (slots_.capacity() - slots_.size() <= kMinFree) {
    // Replaced records make up a quarter or more: dropping them makes the
    // room without growing (and keeps the slots near the records held).
    const bool compacted = ReplacedCount() > kMinFree && ReplacedCount() >= slots_.size() / 4 &&
                           Compact() && slots_.capacity() - slots_.size() > kMinFree;
    if (!compacted && !ReserveExactly(&slots_, Grown(slots_.capacity()))) return false;
  }
  if (order_.capacity() - order_.size() <= kMinFree &&
      !ReserveExactly(&order_, Grown(order_.capacity())))
    return false;
  return true;
}

bool CSortedIndex::Put(const LogonRecord& record, LogonRecord* previous, bool* had) {
  if (!MakeRoom()) return false;
  // Both arrays have room: nothing below allocates.
  size_t position;
  *had = Search(record.key, &position);
  const uint32_t slot = static_cast<uint32_t>(slots_.size());
  if (*had) {
    LogonRecord& old = slots_[order_[position]];
    *previous = old;
    old.account.domain = LogonRecord::kReplaced;
    order_[position] = slot;
  } else {
    order_.insert(order_.begin() + static_cast<ptrdiff_t>(position), slot);
  }
  slots_.push_back(record);
  return true;
}

bool CSortedIndex::Compact() {
  if (ReplacedCount() == 0) return true;
  // Where each slot goes: its position less the replaced slots before it.
  std::vector<uint32_t> moved;
  try {
    moved.resize(slots_.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t kept = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    moved[i] = static_cast<uint32_t>(kept);
    if (!slots_[i].replaced()) slots_[kept++] = slots_[i];
  }
  slots_.resize(kept);
  for (uint32_t& position : order_) position = moved[position];
  return true;
}

bool CSortedIndex::Reserve(size_t count) {
  // The room MakeRoom wants left over after the last of them, so that
  // filling the reserved room does not grow the arrays once more.
  const size_t wanted = slots_.size() + count + kMinFree + 1;
  return ReserveExactly(&slots_, wanted) && ReserveExactly(&order_, wanted);
}

bool CSortedIndex::Append(const LogonRecord& record) {
  if (slots_.capacity() - slots_.size() <= kMinFree &&
      !ReserveExactly(&slots_, Grown(slots_.capacity())))
    return false;
  slots_.push_back(record);
  return true;
}

bool CSortedIndex::Sort() {
  std::unique_ptr<uint64_t[]> scratch(new (std::nothrow) uint64_t[slots_.size() + 1]);
  std::unique_ptr<uint64_t[]> other(new (std::nothrow) uint64_t[slots_.size() + 1]);
  return scratch != nullptr && other != nullptr && Sort(scratch.get(), other.get());
}

bool CSortedIndex::Sort(uint64_t* sorted, uint64_t* other) {
  const size_t n = slots_.size();
  // Slots into time order (a file is saved in address order): sorted by
  // (time, slot), then gathered into a new array of the same capacity.
  if (!std::is_sorted(slots_.begin(), slots_.end(),
                      [](const LogonRecord& a, const LogonRecord& b) { return a.time < b.time; })) {
    std::vector<LogonRecord> gathered;
    if (!ReserveExactly(&gathered, slots_.capacity())) return false;
    for (size_t i = 0; i < n; ++i) sorted[i] = uint64_t{slots_[i].time} << 32 | i;
    if (!SortByUpperHalf(sorted, other, n)) return false;
    for (size_t i = 0; i < n; ++i) gathered.push_back(slots_[static_cast<uint32_t>(sorted[i])]);
    slots_.swap(gathered);
  }
  // The order by key.
  for (size_t i = 0; i < n; ++i) sorted[i] = uint64_t{slots_[i].key} << 32 | i;
  if (!SortByUpperHalf(sorted, other, n)) return false;
  order_.clear();
  if (!ReserveExactly(&order_, slots_.capacity())) return false;
  for (size_t i = 0; i < n; ++i) {
    // Two records for one address make the whole set unusable.
    if (i > 0 && sorted[i] >> 32 == sorted[i - 1] >> 32) return false;
    order_.push_back(static_cast<uint32_t>(sorted[i]));
  }
  return true;
}

void CSortedIndex::Reset() {
  std::vector<LogonRecord>().swap(slots_);
  std::vector<uint32_t>().swap(order_);
}

}  // namespace lumisto
