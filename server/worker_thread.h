// The connection workers' common part: a busy flag, the connection being
// served, and the condition variable that wakes the worker when one is
// handed to it.
//
// The listener (one thread) hands a connection over with Assign: under the
// worker's lock it stores the socket handle, sets busy and wakes the worker.
// The worker's own thread takes the handle only after it has seen busy set
// under the same lock, which publishes the handle to it; only the worker
// clears busy, in the same step (under the lock) as it closes the
// connection. So a worker is never handed a second connection while it
// serves one, and while busy is set under the lock the handle names the open
// connection, which lets the listener ask whether its peer has gone
// (IdleOrPeerLeft) without racing the close.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "platform/socket.h"
#include "server/blocking_socket.h"

namespace lumisto {

class CWorkerThread {
 public:
  CWorkerThread(platform::Sockets& sockets, EventSink& events)
      : sockets_(sockets), connection_(sockets, events) {}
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
  // Listener thread only: hands a connection over and wakes the worker.
  void Assign(platform::SocketHandle connection) {
    MutexLock lock(&lock_);
    open_ = connection;
    busy_ = true;
    changed_.SignalAll();
  }
  // Listener thread only: whether the worker is idle, or serves a
  // connection whose peer has closed it (it will be idle as soon as it
  // notices). One look under the lock, so that a worker that ends its
  // connection meanwhile is counted either way, never missed.
  bool IdleOrPeerLeft() {
    MutexLock lock(&lock_);
    return !busy_ || (open_ != 0 && sockets_.PeerClosed(open_));
  }
  // Wakes the worker to look at `stopping` (tests end workers this way).
  void Wake() {
    MutexLock lock(&lock_);
    changed_.SignalAll();
  }

 protected:
  // Worker thread: waits until a connection is handed over (then true, with
  // `connection_` holding it) or `stopping` is set (false).
  bool WaitForConnection(const std::atomic<bool>& stopping) {
    MutexLock lock(&lock_);
    while (!busy_ && !stopping.load()) changed_.Wait();
    if (!busy_) return false;
    connection_.Attach(open_);
    return true;
  }
  // Worker thread: closes the connection and becomes idle, in one step.
  void EndConnection() {
    MutexLock lock(&lock_);
    try {
      if (connection_.handle() != 0) connection_.Close();
    } catch (const CBlockingSocketException&) {
      // The descriptor is gone whatever close said; the worker must not keep it.
    }
    connection_.Attach(0);
    open_ = 0;
    busy_ = false;
    changed_.SignalAll();
  }

  platform::Sockets& sockets_;
  // The connection being served: set by WaitForConnection, used by the
  // worker's thread alone.
  CBlockingSocket connection_;

 private:
  Mutex lock_;
  CondVar changed_{&lock_};
  bool busy_ GUARDED_BY(lock_) = false;
  // The handle of the connection handed over, until it is closed.
  platform::SocketHandle open_ GUARDED_BY(lock_) = 0;
};

}  // namespace lumisto
