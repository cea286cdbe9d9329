// The workload of the resolver pool's concurrency tests: session records
// for many computers, some of which resolve, and the pool that takes them
// through the queue, the address cache and the logon cache.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cache/resolver_queue.h"
#include "platform/name_service.h"
#include "tests/cache/address.h"
#include "tests/fakes/fake_thread_starter.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"

namespace lumisto::testing {

// The logon cache's records as address -> account.
inline std::map<uint32_t, std::string> Logons(CCacheLogon& logons) {
  OwnedBytes block;
  size_t length = 0;
  EXPECT_TRUE(logons.Serialize(0, false, &block, &length));
  std::map<uint32_t, std::string> found;
  const char* at = reinterpret_cast<const char*>(block.get()) + 4;
  const char* end = reinterpret_cast<const char*>(block.get()) + length;
  while (at < end) {
    const char* plus = static_cast<const char*>(std::memchr(at, '+', end - at));
    if (plus == nullptr || end - plus < 5) {
      ADD_FAILURE() << "malformed block";
      break;
    }
    uint32_t address;
    std::memcpy(&address, plus + 1, 4);
    found[address] = std::string(at, plus);
    at = plus + 5;
  }
  return found;
}

// 10,000 records across 500 computers, 400 of which resolve. Each
// computer's records name accounts of its own, so whichever resolver
// finishes last, the account found at an address must be one of them.
struct Workload {
  static constexpr int kComputers = 500;
  static constexpr int kResolvable = 400;
  static constexpr int kRecords = 10000;
  static std::string Computer(int i) { return "ws" + std::to_string(i); }
  static uint32_t Address(int i) {
    return Ip(127, 1, static_cast<uint8_t>(i / 250), static_cast<uint8_t>(i % 250 + 1));
  }
  static std::string Account(int record) {
    return "CORP\\u" + std::to_string(record % kComputers) + "-" + std::to_string(record);
  }

  static void EnqueueAll(CResolverQueue& queue) {
    for (int r = 0; r < kRecords; ++r) {
      queue.Enqueue(Account(r).c_str(), Computer(r % kComputers).c_str());
    }
  }

  static void Check(CCacheLogon& logons) {
    auto found = Logons(logons);
    EXPECT_EQ(found.size(), static_cast<size_t>(kResolvable));
    for (int i = 0; i < kResolvable; ++i) {
      auto it = found.find(Address(i));
      ASSERT_NE(it, found.end()) << Computer(i);
      EXPECT_EQ(it->second.rfind("CORP\\u" + std::to_string(i) + "-", 0), 0u) << it->second;
    }
  }
};

// The resolver pool over `names` and the caches it fills, started on
// threads the test joins: each resolver ends once the queue is closed and
// empty.
struct StartedPool {
  StartedPool(platform::NameService& names, platform::Clock& clock)
      : computers(&names, clock), logons(clock, *RealSystem().files) {
    computers.SetLifetime(3600);
  }
  bool Start() { return StartResolverPool({queue, computers, logons}, threads, events); }

  FakeThreadStarter threads;
  RecordingEventSink events;
  CResolverQueue queue;
  CCacheComputerIp computers;
  CCacheLogon logons;
};

}  // namespace lumisto::testing
