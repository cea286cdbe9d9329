// The connection worker: sleeps until the listener hands it a connection
// (worker_thread.h), serves it one request after the other, until the peer
// goes away, falls silent, trickles a frame past its time, stops reading a
// reply, or asks for something that is not served; then closes it and is
// free at once.
//
// Dispatch (request type -> answer):
//   1 users, 2 groups      the directory's text, or the failure reply
//   4 ping                 the failure reply (type 0, empty body)
//   5 groups of an account the directory's text for the request text; no
//                          text: the failure reply without asking
//   6 logons since         the logon cache's entries after the time in the
//                          first four body bytes (little-endian); a body
//                          shorter than four bytes: the failure reply
//   anything else          warning "DCServerThreadProc communication unknown",
//                          the connection is closed unanswered
// A text request (1, 2, 5) whose first line is longer than 64 KiB gets the
// failure reply without a call. Replies go out in UTF-8, or in the code
// page when the handlers carry a CodePageReplies (WireEncoding ansi), which
// then also reads a type 5 request's account.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "cache/byte_buffer.h"
#include "platform/thread.h"
#include "server/code_page_replies.h"
#include "server/dc_protocol.h"
#include "server/directory.h"
#include "server/worker_thread.h"

namespace lumisto {

// What the workers answer from. Shared by every worker; each member is
// called from many workers at once and does its own locking.
struct RequestHandlers {
  // Type 6: the serialized logons since `since`, without times, in a block
  // that other requests may share. Empty: the failure reply.
  std::function<bool(uint32_t since, SharedBytes* reply)> logonsSince;
  // Types 1, 2 and 5; null: the failure reply.
  Directory* directory = nullptr;
  // Null: texts go out in UTF-8, as the agent holds them.
  std::shared_ptr<CodePageReplies> codePage;
};

// Serves one connection until it ends; leaves it open.
void ServeRequests(CBlockingSocket& connection, CDCProtocol& protocol,
                   const RequestHandlers& handlers, EventSink& events);
// Serves one connection until it ends, then closes it (the handle becomes 0).
void DCServerThreadProc(CBlockingSocket& connection, CDCProtocol& protocol,
                        const RequestHandlers& handlers, EventSink& events);

class CDCServerThread : public CWorkerThread {
 public:
  // Every reference must outlive the worker's thread. `stopping`, when set
  // (and the worker woken with Wake), ends the worker's loop once it is idle
  // (tests; the agent never stops it).
  CDCServerThread(platform::Sockets& sockets, platform::ThreadStarter& threads, EventSink& events,
                  CDCProtocol& protocol, const RequestHandlers& handlers,
                  const std::atomic<bool>& stopping)
      : CWorkerThread(sockets, events),
        threads_(threads),
        events_(events),
        protocol_(protocol),
        handlers_(handlers),
        stopping_(stopping) {}

  // Reports "Unable to continue manager." when the thread cannot be created.
  bool Start() override;
  // Serves the connection handed over; the loop then closes it.
  void Run() override;

 private:
  void WorkLoop();

  platform::ThreadStarter& threads_;
  EventSink& events_;
  CDCProtocol& protocol_;
  const RequestHandlers& handlers_;
  const std::atomic<bool>& stopping_;
};

}  // namespace lumisto
