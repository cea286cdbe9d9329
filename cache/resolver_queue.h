// The resolver queue and its pool of ten resolver threads.
//
// Session polling hands each new logon (account, client computer name) to
// the queue and goes on with its controller; ten resolver threads take the
// records in arrival order, resolve the computer name through the computer
// address cache and record the account at that address in the logon cache.
// Records whose client has no IPv4 address are dropped, and counted (see
// cache/unmapped_sessions.h).
//
// The queue is bounded: while 1024 records wait, Enqueue waits too, so that
// polling pauses instead of the queue growing when resolution falls behind.
// Waiters are woken, not polling: a queued record wakes one resolver thread
// at once, a record taken wakes one waiting producer. Texts of any length
// are carried whole.
//
// Locking: mu_ guards the records and the waiter counts and nothing else;
// it is never held while resolving or updating the logon cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "base/event_sink.h"
#include "base/mutex.h"
#include "cache/cache_computer_ip.h"
#include "cache/cache_logon.h"
#include "cache/unmapped_sessions.h"
#include "platform/thread.h"

namespace lumisto {

// One queued logon: the queue's own copies of the texts.
struct SessionRecord {
  std::string account;   // domain name, backslash, user name
  std::string computer;  // the session's client computer name
};

class CResolverQueue {
 public:
  static constexpr size_t kCapacity = 1024;

  CResolverQueue() = default;
  CResolverQueue(const CResolverQueue&) = delete;
  CResolverQueue& operator=(const CResolverQueue&) = delete;

  // Copies both texts into a new record at the tail, waiting while the
  // queue is full. Callers pass both texts; a null one is not queued.
  void Enqueue(const char* account, const char* computer);
  // Waits until a record is queued, then moves the oldest one's texts out
  // and returns true. False only once the queue is closed and empty.
  bool Dequeue(std::string* account, std::string* computer);

  // Tests and benchmarks only: wakes every waiting Dequeue; from now on
  // Dequeue returns false instead of waiting on an empty queue, so that
  // resolver threads end once the queue is drained. The agent never closes
  // its queue.
  void Close();

  size_t Count();
  // Tests: how many callers wait right now in Enqueue (the queue full) and
  // in Dequeue (the queue empty).
  struct Waiters {
    int producers = 0;
    int consumers = 0;
  };
  Waiters WaitersForTest();

 private:
  Mutex mu_;
  CondVar queued_{&mu_};                               // a record was added, or the queue closed
  CondVar taken_{&mu_};                                // a record was taken: there is room
  std::deque<SessionRecord> records_ GUARDED_BY(mu_);  // oldest first
  bool closed_ GUARDED_BY(mu_) = false;
  Waiters waiters_ GUARDED_BY(mu_);
};

struct ResolverPool {
  CResolverQueue& queue;
  CCacheComputerIp& computers;
  CCacheLogon& logons;
  // Counts the records whose client has no IPv4 address; null: not
  // counted.
  UnmappedSessions* unmapped = nullptr;
};

inline constexpr int kResolverThreads = 10;

// The body of each resolver thread: runs until the queue is closed and
// drained (in the agent: for ever).
void ResolverThread(const ResolverPool& pool);

// Starts the ten resolver threads. When one cannot be created, reports
// "Error creating resolver thread pool", starts no more and returns false
// (the threads already started keep running).
bool StartResolverPool(const ResolverPool& pool, platform::ThreadStarter& threads,
                       EventSink& events);

}  // namespace lumisto
