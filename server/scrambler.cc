#include "server/scrambler.h"

#include <vector>

namespace lumisto {

void CScrambler::ExpandKey(const std::string& key, uint8_t table[kTableSize]) {
  const size_t k = key.size() < kMaxPayloadKeyLength ? key.size() : kMaxPayloadKeyLength;
  std::vector<uint8_t> s(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(k));
  s.reserve(k + kTableSize);
  for (size_t p = k; p < k + kTableSize; ++p) {
    uint32_t r = kScrambleSeed;
    for (size_t i = p - k; i < p; ++i) r = ((s[i] * r) / 2) % kScrambleModulus + 1;
    s.push_back(static_cast<uint8_t>(r % kScrambleRange + kScrambleBase));
  }
  for (size_t i = 0; i < kTableSize; ++i) table[i] = s[k + i];
}

CScrambler::CScrambler(const std::string& key) { ExpandKey(key, table_); }

}  // namespace lumisto
