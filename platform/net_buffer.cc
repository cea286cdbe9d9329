#include "platform/net_buffer.h"

#include <cstdlib>
#include <cstring>

namespace lumisto::platform {

void* AllocateNetBuffer(size_t recordSize, size_t count,
                        const std::vector<std::u16string_view>& texts,
                        std::vector<char16_t*>* textCopies) {
  textCopies->clear();
  if (count == 0) return nullptr;
  // Records hold pointers, so their size keeps the texts after them aligned
  // for char16_t.
  size_t recordBytes = recordSize * count;
  size_t units = 0;
  for (const auto& t : texts) units += t.size() + 1;
  auto* block = static_cast<unsigned char*>(std::calloc(1, recordBytes + units * sizeof(char16_t)));
  if (block == nullptr) return nullptr;
  auto* text = reinterpret_cast<char16_t*>(block + recordBytes);
  textCopies->reserve(texts.size());
  for (const auto& t : texts) {
    if (!t.empty()) std::memcpy(text, t.data(), t.size() * sizeof(char16_t));
    text[t.size()] = u'\0';
    textCopies->push_back(text);
    text += t.size() + 1;
  }
  return block;
}

void FreeNetBuffer(void* buffer) { std::free(buffer); }

}  // namespace lumisto::platform
