#include "cache/cache_computer_ip.h"

#include <algorithm>
#include <new>

namespace lumisto {

namespace {
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool CCacheComputerIp::CaseInsensitiveLess::operator()(const std::string& a,
                                                       const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(Fold(x)) < static_cast<unsigned char>(Fold(y));
  });
}

CCacheComputerIp::CCacheComputerIp(platform::NameService* names, platform::Clock& clock)
    : names_(names), clock_(clock) {}

void CCacheComputerIp::SetLifetime(uint32_t seconds) {
  MutexLock lock(&mu_);
  lifetime_ = (seconds > 0 && seconds < kMinimumLifetime) ? kMinimumLifetime : seconds;
}

uint32_t CCacheComputerIp::Lifetime() {
  MutexLock lock(&mu_);
  return lifetime_;
}

bool CCacheComputerIp::Resolve(const char* name, uint32_t* address) {
  if (name == nullptr) return false;
  const uint32_t now = clock_.Now();
  {
    MutexLock lock(&mu_);
    if (lifetime_ != 0) {
      auto it = entries_.find(name);
      // Unsigned: an entry exactly one lifetime old, or from the future, is
      // still fresh here.
      if (it != entries_.end() && it->second.time >= now - lifetime_) {
        *address = it->second.address;
        return true;
      }
    }
  }

  uint32_t resolved = 0;
  if (names_ == nullptr || !names_->ResolveIpv4(name, &resolved)) return false;

  MutexLock lock(&mu_);
  if (lifetime_ != 0) {
    try {
      auto [it, inserted] = entries_.try_emplace(name, Entry{now, resolved});
      if (!inserted) it->second = Entry{now, resolved};
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  *address = resolved;
  return true;
}

void CCacheComputerIp::Purge() {
  const uint32_t now = clock_.Now();
  MutexLock lock(&mu_);
  const uint32_t lifetime = lifetime_;
  if (lifetime == 0) return;
  std::erase_if(entries_, [&](const auto& item) { return now - item.second.time >= lifetime; });
}

void CCacheComputerIp::Clear() {
  MutexLock lock(&mu_);
  entries_.clear();
}

size_t CCacheComputerIp::CountForTest() {
  MutexLock lock(&mu_);
  return entries_.size();
}

void SleepSeconds(platform::Clock& clock, uint64_t seconds) {
  constexpr uint64_t kPiece = 86400;
  while (seconds > 0) {
    uint64_t piece = std::min(seconds, kPiece);
    clock.SleepMs(piece * 1000);
    seconds -= piece;
  }
}

void ClearOldEntriesCacheComputerIpThread(const ComputerIpPurger& purger) {
  for (;;) {
    int32_t seconds = purger.period();
    SleepSeconds(purger.clock, seconds > 0 ? static_cast<uint64_t>(seconds) : 0);
    if (purger.stop != nullptr && purger.stop->IsSet()) return;
    purger.cache.Purge();
  }
}

}  // namespace lumisto
