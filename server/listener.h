// The agent's listener: ten connection workers, the listening socket on the
// agent port, and the accept loop that hands each connection to an idle
// worker.
//
// ListenerThread (the listener's thread routine):
//  1. starts the ten workers' threads (the workers are made with the
//     listener); a worker whose thread cannot be created stays in the table
//     but is never chosen;
//  2. binds the port on all local interfaces, retrying every 10 s for up to
//     300 s while it is busy, with a warning after each full minute;
//  3. accepts for ever. A peer that AllowedServers does not admit is closed
//     before a byte is read, and reported within the bounds of
//     RefusalWarnings. Otherwise the rotation index advances by one and the
//     search for an idle worker starts there. With all ten busy, a worker
//     whose peer has already closed its connection counts as free: the
//     listener waits (at most kLeavingWaitMs) for it to notice and takes it;
//     only when no worker is free in that sense is the connection closed at
//     once, unanswered. So a requesting server that reconnects at once is
//     never refused for a connection it has left.
//
// Only the listener thread touches the rotation index, the started flags,
// the listening socket and the refusal warnings. Waits go through the Clock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "server/allowed_servers.h"
#include "server/blocking_socket.h"
#include "server/dc_protocol.h"
#include "server/dc_server_thread.h"
#include "server/refusal_warnings.h"

namespace lumisto {

struct ListenerSettings {
  uint16_t port = 10240;
  std::string payloadKey = kDefaultPayloadKey;
  AllowedServers allowed;  // default: loopback only
  ConnectionLimits limits;
};

class CListener {
 public:
  static constexpr int kWorkers = 10;
  // How long a new connection may wait for a worker whose peer has left.
  static constexpr int kLeavingWaitMs = 1000;

  // Every reference must outlive the listener's and the workers' threads,
  // which in the agent means the process.
  CListener(platform::Sockets& sockets, platform::Clock& clock, platform::ThreadStarter& threads,
            EventSink& events, RequestHandlers handlers, ListenerSettings settings);
  CListener(const CListener&) = delete;
  CListener& operator=(const CListener&) = delete;

  // The thread routine. Returns false when the port could not be bound
  // within five minutes; otherwise accepts until stopped (which only tests
  // do), then returns true.
  bool ListenerThread();

  // Tests: ends the accept loop at its next turn and the workers once they
  // are idle (the accept itself must be made to return by the test's
  // sockets).
  void RequestStop() {
    stopping_.store(true);
    for (auto& worker : workers_) worker->Wake();
  }

  // Tests: which worker the last connection went to (-1: none yet).
  int rotationIndex() const { return rotation_.load(); }

 private:
  bool BindWithPatience();
  void AcceptLoop();
  bool Available(int index);
  // A worker, from `start` on, that is idle by now or whose peer has left,
  // once it is idle; -1 when there is none or it is not idle within
  // kLeavingWaitMs.
  int WaitForLeavingWorker(int start);
  static void CloseQuietly(CBlockingSocket& socket);

  platform::Sockets& sockets_;
  platform::Clock& clock_;
  platform::ThreadStarter& threads_;
  EventSink& events_;
  const RequestHandlers handlers_;
  const ListenerSettings settings_;
  CDCProtocol protocol_;
  std::atomic<bool> stopping_{false};

  CBlockingSocket listening_;
  std::array<std::unique_ptr<CDCServerThread>, kWorkers> workers_;
  std::array<bool, kWorkers> started_{};
  std::atomic<int> rotation_{-1};
  RefusalWarnings refusals_;
};

}  // namespace lumisto
