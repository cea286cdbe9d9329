#include "cache/resolver_queue.h"

#include <new>

namespace lumisto {

void CResolverQueue::Enqueue(const char* account, const char* computer) {
  if (account == nullptr || computer == nullptr) return;
  MutexLock lock(&mu_);
  while (records_.size() >= kCapacity) {
    ++waiters_.producers;
    taken_.Wait();
    --waiters_.producers;
  }
  try {
    records_.push_back(SessionRecord{account, computer});
  } catch (const std::bad_alloc&) {
    // Out of memory: the logon is lost, as one whose computer does not
    // resolve is.
    return;
  }
  queued_.Signal();
}

bool CResolverQueue::Dequeue(std::string* account, std::string* computer) {
  MutexLock lock(&mu_);
  while (records_.empty()) {
    if (closed_) return false;
    ++waiters_.consumers;
    queued_.Wait();
    --waiters_.consumers;
  }
  SessionRecord& head = records_.front();
  account->swap(head.account);
  computer->swap(head.computer);
  records_.pop_front();
  taken_.Signal();
  return true;
}

void CResolverQueue::Close() {
  MutexLock lock(&mu_);
  closed_ = true;
  queued_.SignalAll();
}

size_t CResolverQueue::Count() {
  MutexLock lock(&mu_);
  return records_.size();
}

CResolverQueue::Waiters CResolverQueue::WaitersForTest() {
  MutexLock lock(&mu_);
  return waiters_;
}

void ResolverThread(const ResolverPool& pool) {
  std::string account;
  std::string computer;
  while (pool.queue.Dequeue(&account, &computer)) {
    uint32_t address = 0;
    // A client without an IPv4 address loses its logon, and is counted for
    // the hourly report; the next poll does not queue the session again.
    if (!pool.computers.Resolve(computer.c_str(), &address)) {
      if (pool.unmapped != nullptr) pool.unmapped->Add(computer);
      continue;
    }
    pool.logons.Update(account.c_str(), address);
  }
}

bool StartResolverPool(const ResolverPool& pool, platform::ThreadStarter& threads,
                       EventSink& events) {
  for (int i = 0; i < kResolverThreads; ++i) {
    if (!threads.Start([pool] { ResolverThread(pool); })) {
      events.LogEvent(kEventError, "Error creating resolver thread pool");
      return false;
    }
  }
  return true;
}

}  // namespace lumisto
