// A growable byte buffer for replies and serialized forms.
//
// Holds one heap block, its capacity, the bytes used and a growth step
// (16384 unless the owner sets another before the first allocation).
// Running out of memory is reported as false, never thrown: a failed growth
// leaves the buffer as it was. Not thread-safe; one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace lumisto {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
// A malloc'd block handed from one owner to the next.
using OwnedBytes = std::unique_ptr<uint8_t[], FreeDeleter>;

// A block that several holders may read at once (one reply sent on several
// connections); freed when the last one lets go. Never written once shared.
struct SharedBytes {
  std::shared_ptr<const uint8_t> data;
  size_t length = 0;

  // Takes over `block`; false (and `block` freed) when the sharing's own
  // bookkeeping cannot be allocated.
  bool Adopt(OwnedBytes block, size_t blockLength);
};

class CByteBuffer {
 public:
  static constexpr size_t kDefaultStep = 16384;

  explicit CByteBuffer(size_t step = kDefaultStep) : step_(step ? step : kDefaultStep) {}
  ~CByteBuffer() { std::free(data_); }
  CByteBuffer(const CByteBuffer&) = delete;
  CByteBuffer& operator=(const CByteBuffer&) = delete;

  // Takes effect only before the first allocation.
  void SetStep(size_t step);
  // Frees any block and allocates one step.
  bool Allocate();
  // Appends n bytes: copies in place when more than n bytes are free,
  // otherwise grows to the smallest multiple of the step above used + n.
  // The in-place case is inline: serializers append millions of short runs.
  bool Append(const void* bytes, size_t n) {
    if (capacity_ - used_ > n) {
      std::memcpy(data_ + used_, bytes, n);
      used_ += n;
      return true;
    }
    return AppendGrowing(bytes, n);
  }
  // Grows, once, to the smallest multiple of the step above `total` bytes,
  // for a writer that knows how much it may append.
  bool Reserve(size_t total);
  // Appends one byte; grows by one step when it does not fit.
  bool AppendByte(uint8_t byte);
  // For a writer that fills the block itself: after Reserve, it may write
  // up to capacity() - used() bytes at Tail(), then Commit those it keeps.
  uint8_t* Tail() { return data_ + used_; }
  void Commit(size_t n) { used_ += n; }
  // Hands the block and its used length to the caller; the buffer is empty.
  OwnedBytes Detach(size_t* length);

  const uint8_t* data() const { return data_; }
  size_t used() const { return used_; }
  size_t capacity() const { return capacity_; }

  // Tests: allocations that would make the block larger than `limit` bytes
  // fail as if memory were exhausted.
  void SetAllocationLimitForTest(size_t limit) { limit_ = limit; }

 private:
  bool Reallocate(size_t newCapacity);
  bool AppendGrowing(const void* bytes, size_t n);

  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
  size_t step_;
  size_t limit_ = std::numeric_limits<size_t>::max();
};

}  // namespace lumisto
