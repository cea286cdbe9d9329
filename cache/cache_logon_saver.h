// ConsolidateCacheLogonThread: saves the logon cache to its file every
// MAPInterval seconds, for ever.
//
// The first save comes one full interval after the thread starts. The
// interval is asked for again before each sleep. A save that fails is
// reported and the thread goes on; the next period tries again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/event_sink.h"
#include "cache/cache_logon.h"
#include "platform/clock.h"
#include "platform/sync.h"

namespace lumisto {

inline constexpr const char* kCacheLogonSaveFailed =
    "Unable to save to disk cache logon (mapping.dat)";

struct CacheLogonSaver {
  CCacheLogon& cache;
  platform::Clock& clock;
  EventSink& events;
  // Seconds between two saves (the configuration's MAPInterval).
  std::function<int32_t()> interval;
  // The cache file; empty when its path is too long, which fails every save.
  std::string path;
  // Tests only: the loop ends once this is set. Null in the agent, whose
  // saver runs until the process ends.
  platform::ManualResetEvent* stop = nullptr;
};

void ConsolidateCacheLogonThread(const CacheLogonSaver& saver);

}  // namespace lumisto
