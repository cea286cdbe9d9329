// The computer address cache: client computer names to IPv4 addresses,
// each answer kept for a lifetime so that the resolver threads ask the name
// service about a computer at most about once per lifetime.
//
// Names compare without regard to the case of ASCII letters (PC7 and pc7
// share one entry; the key keeps the case of the call that created it). A
// lifetime of 0 switches the cache off: every Resolve asks the name service
// and nothing is stored.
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

  // `names` null: no name resolves (for agents and tests that resolve
  // nothing).
  CCacheComputerIp(platform::NameService* names, platform::Clock& clock);

  // Seconds an answer stays fresh: 1 to 3599 are raised to 3600; 0 (off)
  // and 3600 or more are taken as they are.
  void SetLifetime(uint32_t seconds);
  uint32_t Lifetime();

  // The address of `name`, from a fresh entry or from the name service
  // (network byte order). False when the name does not resolve or memory is
  // exhausted; `*address` is then left as it was and no entry is touched.
  bool Resolve(const char* name, uint32_t* address);

  // Removes every entry at least one lifetime old. An entry from the future
  // (the clock was set back) is removed too.
  void Purge();
  void Clear();

  size_t CountForTest();

 private:
  struct Entry {
    uint32_t time;     // when the answer was asked for
    uint32_t address;  // network byte order
  };
  // ASCII letters folded to lower case before bytes compare.
  struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };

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
