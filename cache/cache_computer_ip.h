// The computer address cache: session clients to IPv4 addresses, each
// answer kept for a lifetime so that the resolver threads ask the name
// service about a computer at most about once per lifetime.
//
// A client is named as a controller names it (cache/client_address.h):
//   - a computer name: its first IPv4 address. A name that does not
//     resolve is not kept; it is asked about again at its next session.
//   - an IPv4 address, or an IPv4-mapped IPv6 address: that IPv4 address,
//     without asking anyone and without keeping anything.
//   - any other IPv6 address: the name of its computer (a reverse
//     look-up), then that name's first IPv4 address. The answer is kept
//     found or not; an address with no name, or whose name has no IPv4
//     address, is kept as such for kFailedLifetime seconds only, so that a
//     computer registered since is found soon.
//
// Names compare without regard to the case of ASCII letters (PC7 and pc7
// share one entry; the key keeps the case of the call that created it);
// IPv6 addresses are kept under their short text form, whatever form the
// controller wrote. A lifetime of 0 switches the cache off: every Resolve
// asks the name service and nothing is stored.
//
// Locking: mu_ guards the map, every entry and the lifetime. Resolve takes
// it twice, briefly, and never across the name service call, so that a slow
// resolution does not hold up lookups of other names. Two threads resolving
// one uncached name both ask; the last to finish writes the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/mutex.h"
#include "platform/clock.h"
#include "platform/name_service.h"
#include "platform/sync.h"

namespace lumisto {

class CCacheComputerIp {
 public:
  static constexpr uint32_t kDefaultLifetime = 86400;
  static constexpr uint32_t kMinimumLifetime = 3600;
  // How long an IPv6 address without an IPv4 answer is kept.
  static constexpr uint32_t kFailedLifetime = 300;

  // `names` null: no name resolves (for agents and tests that resolve
  // nothing).
  CCacheComputerIp(platform::NameService* names, platform::Clock& clock);

  // Seconds an answer stays fresh: 1 to 3599 are raised to 3600; 0 (off)
  // and 3600 or more are taken as they are.
  void SetLifetime(uint32_t seconds);
  uint32_t Lifetime();

  // The IPv4 address (network byte order) of the session client `client`,
  // from a fresh entry or from the name service. False when the client has
  // none or memory is exhausted; `*address` is then left as it was (and for
  // a name, no entry is touched).
  bool Resolve(const char* client, uint32_t* address);

  // Removes every entry at least its lifetime old. An entry from the future
  // (the clock was set back) is removed too.
  void Purge();
  void Clear();

  size_t CountForTest();

 private:
  struct Entry {
    uint32_t time;     // when the answer was asked for
    uint32_t address;  // network byte order, when found
    bool found;        // false: the client has no IPv4 address
  };
  // ASCII letters folded to lower case before bytes compare.
  struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  // How long `entry` stays fresh under the cache's `lifetime`.
  static uint32_t LifetimeOf(const Entry& entry, uint32_t lifetime);
  // The answer kept under `key`, or that of `lookUp(&address)` (outside the
  // lock), kept when found or when `keepFailure`.
  template <typename LookUp>
  bool Cached(const std::string& key, bool keepFailure, uint32_t* address, LookUp lookUp);

  platform::NameService* names_;
  platform::Clock& clock_;
  Mutex mu_;
  std::map<std::string, Entry, CaseInsensitiveLess> entries_ GUARDED_BY(mu_);
  uint32_t lifetime_ GUARDED_BY(mu_) = kDefaultLifetime;
};

// ClearOldEntriesCacheComputerIpThread, for ever: sleep IPCLifetime seconds,
// then Purge. The first purge comes one full period after the thread
// starts; the period is asked for again each time.
struct ComputerIpPurger {
  CCacheComputerIp& cache;
  platform::Clock& clock;
  // Seconds between two purges (the configuration's IPCLifetime).
  std::function<int32_t()> period;
  // Tests only: the loop ends once this is set. Null in the agent.
  platform::ManualResetEvent* stop = nullptr;
};

void ClearOldEntriesCacheComputerIpThread(const ComputerIpPurger& purger);

// Sleeps `seconds` in pieces of at most a day, so that no period, however
// long, overflows a millisecond count.
void SleepSeconds(platform::Clock& clock, uint64_t seconds);

}  // namespace lumisto
