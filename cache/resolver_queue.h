// The resolver queue and its pool of ten resolver threads.
//
// Session polling hands each new logon (account, client computer name) to
// the queue and goes on with its controller; ten resolver threads take the
// records in arrival order, resolve the computer name through the computer
// address cache and record the account at that address in the logon cache.
// Records whose computer does not resolve are dropped silently.
//
// The queue is bounded: while 1024 records wait, Enqueue waits too, so that
// polling pauses instead of the queue growing when resolution falls behind.
// Waiting is by polling: release the lock, sleep 50 ms (through the Clock),
// look again. Texts of any length are carried whole.
//
// Locking: mu_ guards the records and nothing else; it is never held while
// sleeping, resolving or updating the logon cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "base/event_sink.h"
#include "base/mutex.h"
#include "cache/cache_computer_ip.h"
#include "cache/cache_logon.h"
#include "platform/clock.h"
#include "platform/sync.h"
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
  static constexpr uint64_t kPollMs = 50;

  explicit CResolverQueue(platform::Clock& clock) : clock_(clock) {}

  // Copies both texts into a new record at the tail, waiting while the
  // queue is full. Callers pass both texts; a null one is not queued.
  void Enqueue(const char* account, const char* computer);
  // Waits until a record is queued, then moves the oldest one's texts out.
  void Dequeue(std::string* account, std::string* computer);
  // As Dequeue, but gives up (false) once `stop` is set while the queue is
  // empty. For threads that tests must be able to end.
  bool Dequeue(std::string* account, std::string* computer, platform::ManualResetEvent* stop);

  size_t Count();

 private:
  platform::Clock& clock_;
  Mutex mu_;
  std::deque<SessionRecord> records_ GUARDED_BY(mu_);  // oldest first
};

struct ResolverPool {
  CResolverQueue& queue;
  CCacheComputerIp& computers;
  CCacheLogon& logons;
  // Tests only: a resolver thread ends once this is set and the queue is
  // empty. Null in the agent, whose resolvers run until the process ends.
  platform::ManualResetEvent* stop = nullptr;
};

inline constexpr int kResolverThreads = 10;

// The body of each resolver thread.
void ResolverThread(const ResolverPool& pool);

// Starts the ten resolver threads. When one cannot be created, reports
// "Error creating resolver thread pool", starts no more and returns false
// (the threads already started keep running).
bool StartResolverPool(const ResolverPool& pool, platform::ThreadStarter& threads,
                       EventSink& events);

}  // namespace lumisto
