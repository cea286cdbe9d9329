#include "cache/record_set.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace lumisto {

namespace {

// Outcome of comparing a query key with a record's data from a known shared
// prefix on.
struct Comparison {
  int order;      // 0: the record matches; < 0: the query sorts before it; > 0: after
  size_t shared;  // bytes the two have in common from the front
};

Comparison Compare(const uint8_t* query, size_t queryLength, const uint8_t* data, size_t dataLength,
                   size_t k) {
  while (k < queryLength && k < dataLength && query[k] == data[k]) ++k;
  if (k == queryLength) return {0, k};
  if (k == dataLength) return {-1, k};
  return {query[k] < data[k] ? -1 : 1, k};
}

}  // namespace

CRecordSet::CRecordSet(CRecordSet&& other) noexcept { *this = std::move(other); }

CRecordSet& CRecordSet::operator=(CRecordSet&& other) noexcept {
  if (this == &other) return *this;
  Release();
  pool_ = std::exchange(other.pool_, nullptr);
  poolCapacity_ = std::exchange(other.poolCapacity_, 0);
  poolUsed_ = std::exchange(other.poolUsed_, 0);
  refs_ = std::exchange(other.refs_, nullptr);
  refsCapacity_ = std::exchange(other.refsCapacity_, 0);
  count_ = std::exchange(other.count_, 0);
  return *this;
}

void CRecordSet::Release() {
  std::free(pool_);
  std::free(refs_);
  pool_ = nullptr;
  refs_ = nullptr;
  poolCapacity_ = 0;
  poolUsed_ = 0;
  refsCapacity_ = 0;
  count_ = 0;
}

size_t CRecordSet::BuildKey(std::initializer_list<const char*> fields, uint8_t* key, bool* cut) {
  size_t length = 0;
  *cut = false;
  for (const char* field : fields) {
    const char* p = field != nullptr ? field : "";
    // Each field with its NUL.
    do {
      if (length == kMaxKey) {
        *cut = true;
        return length;
      }
      key[length++] = static_cast<uint8_t>(*p);
    } while (*p++ != '\0');
  }
  return length;
}

CRecordSet::SearchResult CRecordSet::Search(const uint8_t* key, size_t keyLength) const {
  int low = -1;
  int high = count_;
  size_t lowShared = 0;
  size_t highShared = 0;
  while (high - low >= 2) {
    int middle = low + (high - low) / 2;
    const uint8_t* record = pool_ + refs_[middle];
    // Everything between the bounds shares at least the shorter of their
    // common prefixes with the query, so the comparison resumes after it.
    Comparison c = Compare(key, keyLength, record + 1, size_t{record[0]} + 1,
                           lowShared < highShared ? lowShared : highShared);
    if (c.order == 0) return {middle, true};
    if (c.order < 0) {
      high = middle;
      highShared = c.shared;
    } else {
      low = middle;
      lowShared = c.shared;
    }
  }
  return {high, false};
}

bool CRecordSet::MakeRoom(size_t recordBytes) {
  if (count_ + 5 >= refsCapacity_) {
    if (refsCapacity_ > std::numeric_limits<int32_t>::max() - kReferenceStep) return false;
    int32_t capacity = refsCapacity_ + kReferenceStep;
    void* grown = std::realloc(refs_, static_cast<size_t>(capacity) * sizeof(uint32_t));
    if (grown == nullptr) return false;
    refs_ = static_cast<uint32_t*>(grown);
    refsCapacity_ = capacity;
  }
  if (poolUsed_ + recordBytes + 256 >= poolCapacity_) {
    // References are offsets, so they stay valid when the pool moves; the
    // offsets must fit 32 bits.
    size_t capacity = poolCapacity_ + kPoolStep;
    if (capacity > std::numeric_limits<uint32_t>::max()) return false;
    void* grown = std::realloc(pool_, capacity);
    if (grown == nullptr) return false;
    pool_ = static_cast<uint8_t*>(grown);
    poolCapacity_ = capacity;
  }
  return true;
}

void CRecordSet::Insert(std::initializer_list<const char*> fields) {
  if (fields.size() == 0) return;
  uint8_t key[kMaxKey + 1];
  bool cut = false;
  size_t keyLength = BuildKey(fields, key, &cut);
  // A cut key gets the NUL its last field lost.
  size_t dataLength = keyLength;
  if (cut) key[dataLength++] = 0;
  const uint8_t lengthByte = static_cast<uint8_t>(dataLength - 1);

  if (!MakeRoom(dataLength)) return;
  SearchResult at = Search(key, keyLength);
  std::memmove(refs_ + at.position + 1, refs_ + at.position,
               static_cast<size_t>(count_ - at.position) * sizeof(uint32_t));
  refs_[at.position] = static_cast<uint32_t>(poolUsed_);
  pool_[poolUsed_] = lengthByte;
  std::memcpy(pool_ + poolUsed_ + 1, key, dataLength);
  poolUsed_ += dataLength + 1;
  ++count_;
}

int CRecordSet::Find(std::initializer_list<const char*> fields) const {
  if (fields.size() == 0 || count_ == 0) return -1;
  uint8_t key[kMaxKey];
  bool cut = false;
  size_t keyLength = BuildKey(fields, key, &cut);
  SearchResult at = Search(key, keyLength);
  return at.found ? at.position : -1;
}

const uint8_t* CRecordSet::RecordDataForTest(int i, size_t* length) const {
  if (i < 0 || i >= count_) return nullptr;
  const uint8_t* record = pool_ + refs_[i];
  *length = size_t{record[0]} + 1;
  return record + 1;
}

}  // namespace lumisto
