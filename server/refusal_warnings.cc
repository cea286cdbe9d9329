#include "server/refusal_warnings.h"

#include "base/format.h"
#include "platform/socket.h"

namespace lumisto {

void RefusalWarnings::DropExpired(uint32_t now) {
  while (!warnedOrder_.empty()) {
    auto it = warnedAt_.find(warnedOrder_.front());
    if (now - it->second < kPeriodSeconds) break;
    warnedAt_.erase(it);
    warnedOrder_.pop_front();
  }
}

void RefusalWarnings::Refused(uint32_t networkAddress, uint32_t now) {
  WriteSummaryIfDue(now);
  DropExpired(now);
  if (warnedAt_.count(networkAddress) != 0) return;  // reported within the minute
  if (warnedOrder_.size() < kMaxWarningsPerPeriod) {
    warnedAt_[networkAddress] = now;
    warnedOrder_.push_back(networkAddress);
    unwarned_.erase(networkAddress);
    events_.LogEvent(kEventWarning, FormatBounded(kMessageBufferSize, "Connection refused from %s",
                                                  platform::FormatIPv4(networkAddress).c_str()));
    return;
  }
  if (unwarned_.empty() && uncountedRefusals_ == 0) countingSince_ = now;
  if (unwarned_.size() < kMaxCountedAddresses) {
    unwarned_.insert(networkAddress);
  } else if (unwarned_.count(networkAddress) == 0) {
    ++uncountedRefusals_;
  }
}

int RefusalWarnings::SecondsToSummary(uint32_t now) const {
  if (unwarned_.empty() && uncountedRefusals_ == 0) return -1;
  uint32_t waited = now - countingSince_;
  return waited >= kPeriodSeconds ? 0 : static_cast<int>(kPeriodSeconds - waited);
}

void RefusalWarnings::WriteSummaryIfDue(uint32_t now) {
  if (SecondsToSummary(now) != 0) return;
  events_.LogEvent(
      kEventWarning,
      FormatBounded(kMessageBufferSize,
                    "Connection refused from %llu more addresses in the last minute",
                    static_cast<unsigned long long>(unwarned_.size() + uncountedRefusals_)));
  unwarned_.clear();
  uncountedRefusals_ = 0;
}

}  // namespace lumisto
