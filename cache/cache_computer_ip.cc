#include "cache/cache_computer_ip.h"

#include <algorithm>
#include <new>

#include "cache/client_address.h"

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

uint32_t CCacheComputerIp::LifetimeOf(const Entry& entry, uint32_t lifetime) {
  return entry.found ? lifetime : std::min(lifetime, kFailedLifetime);
}

template <typename LookUp>
bool CCacheComputerIp::Cached(const std::string& key, bool keepFailure, uint32_t* address,
                              LookUp lookUp) {
  const uint32_t now = clock_.Now();
  {
    MutexLock lock(&mu_);
    if (lifetime_ != 0) {
      auto it = entries_.find(key);
      // Unsigned: an entry exactly one lifetime old, or from the future, is
      // still fresh here.
      if (it != entries_.end() && it->second.time >= now - LifetimeOf(it->second, lifetime_)) {
        if (!it->second.found) return false;
        *address = it->second.address;
        return true;
      }
    }
  }

  uint32_t resolved = 0;
  const bool found = names_ != nullptr && lookUp(&resolved);
  if (!found && !keepFailure) return false;

  MutexLock lock(&mu_);
  if (lifetime_ != 0) {
    try {
      entries_.insert_or_assign(key, Entry{now, resolved, found});
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  if (!found) return false;
  *address = resolved;
  return true;
}

bool CCacheComputerIp::Resolve(const char* client, uint32_t* address) {
  ClientAddress parsed = ParseClientAddress(client);
  switch (parsed.kind) {
    case ClientAddress::Kind::kNone:
      return false;
    case ClientAddress::Kind::kIpv4:
      // The address itself: nothing to ask, nothing to keep.
      *address = parsed.ipv4;
      return true;
    case ClientAddress::Kind::kName:
      return Cached(parsed.name, /*keepFailure=*/false, address, [&](uint32_t* found) {
        return names_->ResolveIpv4(parsed.name.c_str(), found);
      });
    case ClientAddress::Kind::kIpv6:
      // The computer's name by a reverse look-up, then that name's IPv4
      // address. Kept, found or not: an address without a name is asked
      // about again only once its shorter lifetime has passed.
      return Cached(platform::FormatIPv6(parsed.ipv6), /*keepFailure=*/true, address,
                    [&](uint32_t* found) {
                      std::string name;
                      return names_->ReverseLookupIpv6(parsed.ipv6, &name) &&
                             names_->ResolveIpv4(name.c_str(), found);
                    });
  }
  return false;
}

void CCacheComputerIp::Purge() {
  const uint32_t now = clock_.Now();
  MutexLock lock(&mu_);
  const uint32_t lifetime = lifetime_;
  if (lifetime == 0) return;
  std::erase_if(entries_, [&](const auto& item) {
    return now - item.second.time >= LifetimeOf(item.second, lifetime);
  });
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
