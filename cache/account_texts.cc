#include "cache/account_texts.h"

#include <algorithm>
#include <limits>
#include <new>

#include "platform/large_block.h"

namespace lumisto {

namespace {
// The arena's offsets are 32-bit.
constexpr size_t kMaxArena = std::numeric_limits<uint32_t>::max() - AccountTexts::kPiece;
}  // namespace

AccountTexts::AccountTexts() { Clear(); }

void AccountTexts::Clear() {
  std::vector<Domain>().swap(domains_);
  std::vector<char>().swap(domainBytes_);
  domainNumbers_.clear();
  // Domain 0, the empty text, is always there: building it cannot fail in
  // any way worth reporting (a few bytes).
  domains_.push_back({0, 0});
  domainBytes_.assign(kPiece, 0);
  lastDomain_ = 0;
  std::free(arena_);
  arena_ = nullptr;
  capacity_ = 0;
  used_ = 0;
  garbage_ = 0;
}

char* AccountTexts::MakeArena(size_t bytes) {
  if (bytes > kMaxArena) return nullptr;
  char* arena = static_cast<char*>(std::malloc(bytes + kPiece));
  if (arena == nullptr) return nullptr;
  platform::AdviseLargeBlock(arena, bytes + kPiece);
  std::memset(arena + bytes, 0, kPiece);
  return arena;
}

bool AccountTexts::Grow(size_t capacity) {
  if (capacity <= capacity_) return true;
  if (capacity > kMaxArena + kPiece) return false;
  char* grown = static_cast<char*>(std::realloc(arena_, capacity));
  if (grown == nullptr) return false;
  platform::AdviseLargeBlock(grown, capacity);
  // The padding of an arena that had none yet.
  if (arena_ == nullptr) std::memset(grown, 0, kPiece);
  arena_ = grown;
  capacity_ = capacity;
  return true;
}

bool AccountTexts::Reserve(size_t bytes) {
  const size_t wanted = used_ + bytes + kPiece;
  return wanted <= kMaxArena + kPiece && Grow(wanted);
}

bool AccountTexts::Append(const char* text, size_t length, bool withLength, uint32_t* offset) {
  const size_t stored = length + (withLength ? 4 : 0);
  if (used_ + stored > kMaxArena) return false;
  const size_t wanted = used_ + stored + kPiece;
  // An eighth more each time: the arena of a large cache grows often enough
  // to stay near its size, and seldom enough to copy little.
  if (wanted > capacity_ &&
      !Grow(std::min(std::max(wanted, capacity_ + capacity_ / 8 + 65536), kMaxArena + kPiece)))
    return false;
  char* at = arena_ + used_;
  if (withLength) {
    const uint32_t length32 = static_cast<uint32_t>(length);
    std::memcpy(at, &length32, 4);
    at += 4;
  }
  std::memcpy(at, text, length);
  std::memset(at + length, 0, kPiece);
  *offset = static_cast<uint32_t>(used_);
  used_ += stored;
  return true;
}

bool AccountTexts::FindDomain(const char* text, size_t length, uint16_t* number) {
  const Domain& last = domains_[lastDomain_];
  if (last.length == length && std::memcmp(domainBytes_.data() + last.offset, text, length) == 0) {
    *number = lastDomain_;
    return true;
  }
  try {
    std::string key(text, length);
    auto found = domainNumbers_.find(key);
    if (found != domainNumbers_.end()) {
      *number = lastDomain_ = found->second;
      return true;
    }
    if (domains_.size() > kMaxDomain || domainBytes_.size() + length + kPiece > kMaxArena)
      return false;
    const uint16_t added = static_cast<uint16_t>(domains_.size());
    const uint32_t offset = static_cast<uint32_t>(domainBytes_.size());
    // Reserve first: whatever fails below leaves the table as it was.
    domains_.reserve(domains_.size() + 1);
    domainBytes_.reserve(domainBytes_.size() + length + kPiece);
    domainNumbers_.emplace(std::move(key), added);
    domains_.push_back({offset, static_cast<uint32_t>(length)});
    domainBytes_.insert(domainBytes_.end(), text, text + length);
    domainBytes_.insert(domainBytes_.end(), kPiece, 0);
    *number = lastDomain_ = added;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool AccountTexts::Add(const char* account, size_t length, AccountRef* ref) {
  if (length > std::numeric_limits<uint32_t>::max()) return false;
  AccountRef made;
  const void* backslash = std::memchr(account, '\\', length);
  size_t domainLength = 0;
  if (backslash != nullptr) {
    const size_t cut = static_cast<size_t>(static_cast<const char*>(backslash) - account) + 1;
    // A full table (or no memory for one more domain) keeps the whole text
    // in the arena: the account is stored all the same.
    if (FindDomain(account, cut, &made.domain)) domainLength = cut;
  }
  const size_t userLength = length - domainLength;
  const bool longText = userLength >= kLongText;
  if (!Append(account + domainLength, userLength, longText, &made.text)) return false;
  made.length = longText ? kLongText : static_cast<uint16_t>(userLength);
  *ref = made;
  return true;
}

bool AccountTexts::Equals(AccountRef ref, const char* account, size_t length) const {
  const Domain& d = domains_[ref.domain];
  if (Length(ref) != length) return false;
  if (std::memcmp(domainBytes_.data() + d.offset, account, d.length) != 0) return false;
  const char* user;
  size_t userLength;
  User(ref, &user, &userLength);
  return std::memcmp(user, account + d.length, userLength) == 0;
}

bool AccountTexts::Holds(AccountRef ref, char c) const {
  const Domain& d = domains_[ref.domain];
  if (std::memchr(domainBytes_.data() + d.offset, c, d.length) != nullptr) return true;
  const char* user;
  size_t userLength;
  User(ref, &user, &userLength);
  return std::memchr(user, c, userLength) != nullptr;
}

std::string AccountTexts::Text(AccountRef ref) const {
  const Domain& d = domains_[ref.domain];
  const char* user;
  size_t userLength;
  User(ref, &user, &userLength);
  std::string text(domainBytes_.data() + d.offset, d.length);
  text.append(user, userLength);
  return text;
}

}  // namespace lumisto
