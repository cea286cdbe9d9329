#include "cache/byte_buffer.h"

#include <cstring>
#include <new>

#include "platform/large_block.h"

namespace lumisto {

void CByteBuffer::SetStep(size_t step) {
  if (data_ == nullptr && step > 0) step_ = step;
}

bool CByteBuffer::Reallocate(size_t newCapacity) {
  if (newCapacity > limit_) return false;
  void* grown = std::realloc(data_, newCapacity);
  if (grown == nullptr) return false;
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = newCapacity;
  return true;
}

bool CByteBuffer::Allocate() {
  std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
  used_ = 0;
  return Reallocate(step_);
}

bool CByteBuffer::Reserve(size_t total) {
  if (total < capacity_) return true;
  if (total > std::numeric_limits<size_t>::max() - step_) return false;
  if (!Reallocate((total / step_ + 1) * step_)) return false;
  // Its writer fills it at once.
  platform::AdviseLargeBlock(data_ + used_, capacity_ - used_);
  return true;
}

// Append calls it only when n bytes do not fit.
bool CByteBuffer::AppendGrowing(const void* bytes, size_t n) {
  if (n > std::numeric_limits<size_t>::max() - used_ - step_) return false;
  if (!Reallocate(((used_ + n) / step_ + 1) * step_)) return false;
  if (n > 0) std::memcpy(data_ + used_, bytes, n);
  used_ += n;
  return true;
}

bool CByteBuffer::AppendByte(uint8_t byte) {
  if (capacity_ - used_ <= 1) {
    if (!Reallocate(used_ + step_)) return false;
  }
  data_[used_++] = byte;
  return true;
}

bool SharedBytes::Adopt(OwnedBytes block, size_t blockLength) {
  data.reset();
  length = 0;
  try {
    // The deleter frees what malloc gave; shared_ptr frees the block itself
    // when it cannot allocate its count.
    data = std::shared_ptr<const uint8_t>(block.release(), FreeDeleter());
  } catch (const std::bad_alloc&) {
    return false;
  }
  length = blockLength;
  return true;
}

OwnedBytes CByteBuffer::Detach(size_t* length) {
  OwnedBytes block(data_);
  if (length != nullptr) *length = used_;
  data_ = nullptr;
  capacity_ = 0;
  used_ = 0;
  return block;
}

}  // namespace lumisto
