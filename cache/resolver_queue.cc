#include "cache/resolver_queue.h"

#include <new>

namespace lumisto {

void CResolverQueue::Enqueue(const char* account, const char* computer) {
  if (account == nullptr || computer == nullptr) return;
  MutexLock lock(&mu_);
  while (records_.size() >= kCapacity) {
    mu_.Unlock();
    clock_.SleepMs(kPollMs);
    mu_.Lock();
  }
  try {
    records_.push_back(SessionRecord{account, computer});
  } catch (const std::bad_alloc&) {
    // Out of memory: the logon is lost, as one whose computer does not
    // resolve is.
  }
}

void CResolverQueue::Dequeue(std::string* account, std::string* computer) {
  Dequeue(account, computer, nullptr);
}

bool CResolverQueue::Dequeue(std::string* account, std::string* computer,
                             platform::ManualResetEvent* stop) {
  MutexLock lock(&mu_);
  while (records_.empty()) {
    if (stop != nullptr && stop->IsSet()) return false;
    mu_.Unlock();
    clock_.SleepMs(kPollMs);
    mu_.Lock();
  }
  SessionRecord& head = records_.front();
  account->swap(head.account);
  computer->swap(head.computer);
  records_.pop_front();
  return true;
}

size_t CResolverQueue::Count() {
  MutexLock lock(&mu_);
  return records_.size();
}

void ResolverThread(const ResolverPool& pool) {
  std::string account;
  std::string computer;
  while (pool.queue.Dequeue(&account, &computer, pool.stop)) {
    uint32_t address = 0;
    // A computer that does not resolve loses its logon, silently; the
    // next poll does not queue the session again.
    if (!pool.computers.Resolve(computer.c_str(), &address)) continue;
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
