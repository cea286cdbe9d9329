// The account texts of the logon cache, held compactly.
//
// An account is "DOMAIN\user" (session polling builds it so) but the cache
// stores it byte for byte and never relies on that shape. Each text is cut
// after its first backslash: the part up to and including the backslash is
// a domain, held once in a table however many accounts name it; the rest
// (the user part, or the whole text when there is no backslash) goes into
// one arena, one text after another, without terminator. A text is named by
// an AccountRef of eight bytes: the domain's number, where the user part
// starts in the arena and its length.
//
// Layout of the arena: user parts one after another; a part of kLongText
// bytes or more is preceded by its length (4 bytes, host order) and its
// reference says kLongText. The arena always has kPiece readable zero bytes
// past its last text, and so does every domain in the table, so that a
// writer may copy any text in whole kPiece-byte pieces.
//
// Texts are only ever added. A text no record uses any more stays in the
// arena as garbage (GarbageBytes) until the owner builds a fresh arena with
// the texts still in use (Rebuild). Domains stay until Clear.
//
// Not thread-safe: the owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumisto {

struct AccountRef {
  uint32_t text = 0;    // offset of the user part in the arena
  uint16_t domain = 0;  // number of the domain; 0: none (the empty text)
  uint16_t length = 0;  // of the user part; kLongText: stored in the arena
};

class AccountTexts {
 public:
  static constexpr size_t kPiece = 16;
  static constexpr uint16_t kLongText = 0xFFFF;
  // The greatest domain number. The number above it is left free for the
  // owner to mark references that name no text.
  static constexpr uint16_t kMaxDomain = 0xFFFE;

  AccountTexts();
  ~AccountTexts() { std::free(arena_); }
  AccountTexts(const AccountTexts&) = delete;
  AccountTexts& operator=(const AccountTexts&) = delete;

  // Stores the `length` bytes of `account` and says where in `*ref`. False
  // when memory is exhausted (or the arena would pass 4 GiB); nothing is
  // stored then.
  bool Add(const char* account, size_t length, AccountRef* ref);
  // Room for `bytes` more bytes of user parts in one growth of the arena
  // (a hint: loading many texts at once); false when it cannot be had.
  bool Reserve(size_t bytes);

  // The whole account's length, domain and user part.
  size_t Length(AccountRef ref) const { return DomainLength(ref) + UserLength(ref); }
  bool Equals(AccountRef ref, const char* account, size_t length) const;
  // Whether the account holds `c`.
  bool Holds(AccountRef ref, char c) const;
  std::string Text(AccountRef ref) const;

  // Copies the account to `out` and returns the end of it. Copies whole
  // pieces: up to kPiece - 1 bytes past the end are written too (the caller
  // writes its next bytes over them and keeps kPiece bytes of room).
  uint8_t* Write(AccountRef ref, uint8_t* out) const {
    const Domain& d = domains_[ref.domain];
    CopyPieces(out, domainBytes_.data() + d.offset, d.length);
    out += d.length;
    const char* user;
    size_t length;
    User(ref, &user, &length);
    CopyPieces(out, user, length);
    return out + length;
  }

  // Bytes of the arena that no text in use takes any more: the owner says
  // so when it lets go of a reference (Release).
  size_t GarbageBytes() const { return garbage_; }
  size_t ArenaBytes() const { return used_; }
  void Release(AccountRef ref) { garbage_ += StoredSize(ref); }

  // Copies the texts still in use into a fresh arena of exactly their size
  // and drops the old one. `forEachInUse(fn)` must call fn(AccountRef&) once
  // for each reference in use (no two naming the same text); each is
  // updated. False when memory is exhausted: nothing changes.
  template <typename ForEach>
  bool Rebuild(ForEach&& forEachInUse) {
    size_t size = 0;
    forEachInUse([&](AccountRef& ref) { size += StoredSize(ref); });
    char* fresh = MakeArena(size);
    if (fresh == nullptr) return false;
    size_t at = 0;
    forEachInUse([&](AccountRef& ref) {
      const size_t stored = StoredSize(ref);
      std::memcpy(fresh + at, arena_ + ref.text, stored);
      ref.text = static_cast<uint32_t>(at);
      at += stored;
    });
    std::free(arena_);
    arena_ = fresh;
    capacity_ = size + kPiece;
    used_ = at;
    garbage_ = 0;
    return true;
  }

  // Forgets every text and domain.
  void Clear();

  size_t DomainCountForTest() const { return domains_.size() - 1; }

 private:
  struct Domain {
    uint32_t offset;  // in domainBytes_
    uint32_t length;
  };

  static void CopyPieces(uint8_t* out, const char* from, size_t length) {
    std::memcpy(out, from, kPiece);
    for (size_t k = kPiece; k < length; k += kPiece) std::memcpy(out + k, from + k, kPiece);
  }
  size_t DomainLength(AccountRef ref) const { return domains_[ref.domain].length; }
  size_t UserLength(AccountRef ref) const {
    if (ref.length != kLongText) return ref.length;
    uint32_t length;
    std::memcpy(&length, arena_ + ref.text, 4);
    return length;
  }
  void User(AccountRef ref, const char** text, size_t* length) const {
    if (ref.length != kLongText) {
      *text = arena_ + ref.text;
      *length = ref.length;
      return;
    }
    uint32_t long_length;
    std::memcpy(&long_length, arena_ + ref.text, 4);
    *text = arena_ + ref.text + 4;
    *length = long_length;
  }
  // The bytes a text takes in the arena.
  size_t StoredSize(AccountRef ref) const {
    return ref.length == kLongText ? 4 + UserLength(ref) : ref.length;
  }
  // The domain of `text` (its first `length` bytes, up to and including a
  // backslash), added when new; false when the table is full or memory is
  // exhausted.
  bool FindDomain(const char* text, size_t length, uint16_t* number);
  // Appends `length` bytes to the arena, preceded by the length when
  // `withLength`.
  bool Append(const char* text, size_t length, bool withLength, uint32_t* offset);
  // A block for an arena of `bytes` bytes, its padding zero; null when
  // memory is exhausted.
  static char* MakeArena(size_t bytes);
  // Makes the arena's block at least `capacity` bytes.
  bool Grow(size_t capacity);

  // Domain 0 is the empty text. Each domain's text is followed by kPiece
  // zero bytes in domainBytes_.
  std::vector<Domain> domains_;
  std::vector<char> domainBytes_;
  std::unordered_map<std::string, uint16_t> domainNumbers_;
  uint16_t lastDomain_ = 0;  // the last one found: accounts come in runs

  // The arena: a malloc'd block of capacity_ bytes, used_ bytes of texts,
  // then kPiece zero bytes.
  char* arena_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
  size_t garbage_ = 0;
};

}  // namespace lumisto
