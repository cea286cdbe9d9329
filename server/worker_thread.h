// The connection workers' common part: a busy flag and the connection being
// served.
//
// The listener (one thread) hands a connection over with Assign: it stores
// the socket handle, then sets busy under the worker's lock. The worker's
// own thread reads the handle only after it has seen busy set under the same
// lock, which publishes the handle to it; only the worker clears busy, after
// it has closed the connection. So a worker is never handed a second
// connection while it serves one.
#pragma once

#include "base/mutex.h"
#include "platform/socket.h"
#include "server/blocking_socket.h"

namespace lumisto {

class CWorkerThread {
 public:
  CWorkerThread(platform::Sockets& sockets, EventSink& events) : connection_(sockets, events) {}
  virtual ~CWorkerThread() = default;
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Creates the worker's thread; false when it could not be created.
  virtual bool Start() = 0;
  // Serves the connection that has been handed over.
  virtual void Run() = 0;

  bool IsBusy() {
    MutexLock lock(&lock_);
    return busy_;
  }
  // Listener thread only.
  void Assign(platform::SocketHandle connection) {
    connection_.Attach(connection);
    MutexLock lock(&lock_);
    busy_ = true;
  }
  void SetIdle() {
    MutexLock lock(&lock_);
    busy_ = false;
  }

 protected:
  // Written by the listener before busy is set, used by the worker after.
  CBlockingSocket connection_;

 private:
  Mutex lock_;
  bool busy_ GUARDED_BY(lock_) = false;
};

}  // namespace lumisto
