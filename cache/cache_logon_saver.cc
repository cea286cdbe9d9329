#include "cache/cache_logon_saver.h"

namespace lumisto {

void ConsolidateCacheLogonThread(const CacheLogonSaver& saver) {
  for (;;) {
    int32_t seconds = saver.interval();
    saver.clock.SleepMs(seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0);
    if (saver.stop != nullptr && saver.stop->IsSet()) return;
    if (!saver.cache.Save(saver.path)) saver.events.LogEvent(kEventError, kCacheLogonSaveFailed);
  }
}

}  // namespace lumisto
