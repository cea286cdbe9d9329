// The agent's lock, its scoped holder and its condition variable: the
// standard ones, with the annotations clang's thread safety analysis needs
// (the standard library's own carry none).
//
// Waiting: a CondVar is tied to one Mutex, which the waiter holds. Wait in a
// loop on the condition itself, so that the analysis sees every read of a
// guarded field under the lock:
//
//   MutexLock lock(&mu_);
//   while (!ready_) cv_.Wait();
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace lumisto {

template <typename Native>
class CAPABILITY("mutex") BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  // Tells the analysis that the caller holds the lock; checks nothing.
  void AssertHeld() ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  Native mu_;
};

using Mutex = BasicMutex<std::mutex>;
// A lock its holder may take again (the domain list's lock, held across a
// request that calls back into the list). The analysis checks that it is
// held, not how often.
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds a lock from construction to destruction.
template <typename Lockable>
class SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(Lockable* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~ScopedLock() RELEASE() { mu_->Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Lockable* const mu_;
};

using MutexLock = ScopedLock<Mutex>;
using RecursiveMutexLock = ScopedLock<RecursiveMutex>;

// A condition variable over one Mutex, which every caller holds.
class CondVar {
 public:
  explicit CondVar(Mutex* mu) : mu_(mu) {}
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Gives the lock up until signalled (or woken spuriously), then takes it
  // again. The caller holds the Mutex (which the analysis cannot tie to
  // this object, so it is not annotated).
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_->mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // As Wait, but for at most until `deadline`; false once it has passed.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_->mu_, std::adopt_lock);
    bool signalled = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return signalled;
  }
  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  Mutex* const mu_;
  std::condition_variable cv_;
};

}  // namespace lumisto
