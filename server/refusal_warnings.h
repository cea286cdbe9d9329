// The warnings about peers that AllowedServers refuses, bounded whatever the
// number of peers, at a constant cost per refusal.
//
// Each refused address is reported ("Connection refused from ADDRESS",
// warning) at most once a minute, and at most 60 addresses a minute are
// reported in all. The addresses refused beyond those 60 are counted, and a
// minute after the first of them one warning gives their number:
// "Connection refused from N more addresses in the last minute".
//
// Cost: the addresses reported within the last minute (at most 60) are kept
// in the order of their warnings, so the expired ones are dropped from the
// front; the uncounted rest is a hash set, emptied by each summary. Past
// kMaxCountedAddresses addresses in one minute the summary counts refusals
// rather than addresses.
//
// One thread (the listener's) uses an object; it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "base/event_sink.h"

namespace lumisto {

class RefusalWarnings {
 public:
  static constexpr uint32_t kPeriodSeconds = 60;
  static constexpr size_t kMaxWarningsPerPeriod = 60;
  static constexpr size_t kMaxCountedAddresses = 65536;

  explicit RefusalWarnings(EventSink& events) : events_(events) {}

  // A peer at `networkAddress` (first octet in the lowest byte) was refused
  // at `now` (seconds). Writes a summary that has come due first.
  void Refused(uint32_t networkAddress, uint32_t now);
  // Writes the summary when a minute has passed since the first address it
  // counts.
  void WriteSummaryIfDue(uint32_t now);
  // Seconds until the pending summary is due (0: now), -1 when none is.
  int SecondsToSummary(uint32_t now) const;

 private:
  void DropExpired(uint32_t now);

  EventSink& events_;
  // The addresses warned about within the last minute, oldest first, and
  // the time of each one's warning.
  std::deque<uint32_t> warnedOrder_;
  std::unordered_map<uint32_t, uint32_t> warnedAt_;
  // The addresses refused without a warning since `countingSince_`.
  std::unordered_set<uint32_t> unwarned_;
  size_t uncountedRefusals_ = 0;  // past kMaxCountedAddresses
  uint32_t countingSince_ = 0;
};

}  // namespace lumisto
