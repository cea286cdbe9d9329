// Blocking TCP sockets for the listener and the message framing.
//
// Every socket failure becomes a thrown CBlockingSocketException carrying a
// fixed text; every send and receive first waits for the socket to become
// ready, for at most the given number of seconds, so that a silent peer
// cannot hold a thread for ever. Only the two options set at creation are
// reported to the event log directly ("webserver setsockopt error").
//
// A CBlockingSocket holds one handle; 0 means "no socket". Copying it copies
// the handle, and both copies then name the same socket: only one of them
// may close it (the listener hands accepted connections over that way).
// Destroying the object does not close the socket; Cleanup does.
//
// One thread uses a socket object at a time; the layer has no locks.
#pragma once

#include <string>

#include "base/event_sink.h"
#include "platform/socket.h"

namespace lumisto {

using platform::SocketAddress;

// Thrown by value; carries only its message text.
class CBlockingSocketException {
 public:
  explicit CBlockingSocketException(const char* message) : message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Every send and receive of the agent protocol waits at most this long.
inline constexpr int kSocketTimeoutSeconds = 300;

class CBlockingSocket {
 public:
  CBlockingSocket(platform::Sockets& sockets, EventSink& events)
      : sockets_(&sockets), events_(&events) {}

  // Closes the socket if there is one; never throws; leaves the handle
  // value as it was.
  void Cleanup();
  // A TCP stream socket with SO_REUSEADDR and TCP_NODELAY (a failure of
  // either is reported, not thrown).
  void Create();
  void Bind(const SocketAddress& address);
  // Backlog 5.
  void Listen();
  // Waits for a connection and stores its handle in `connection`; `peer`
  // (may be null) receives the peer's address.
  void Accept(CBlockingSocket& connection, SocketAddress* peer);
  // Requesting-server side: connects a created socket.
  void Connect(const SocketAddress& address);
  // On success the handle becomes 0; on failure it keeps its value.
  void Close();
  // Waits until writable, then sends once: the count the platform took.
  int Send(const void* buffer, int length, int timeoutSeconds);
  // Sends until `length` bytes are gone; gives up after the sixth Send that
  // moves nothing and returns the short count.
  int SendAll(const void* buffer, int length, int timeoutSeconds);
  // Waits until readable, then receives once: the count, 0 when the peer has
  // closed.
  int Receive(void* buffer, int length, int timeoutSeconds);

  platform::SocketHandle handle() const { return handle_; }
  // Takes over a handle accepted elsewhere (a worker's connection).
  void Attach(platform::SocketHandle handle) { handle_ = handle; }

 private:
  platform::Sockets* sockets_;
  EventSink* events_;
  platform::SocketHandle handle_ = 0;
};

}  // namespace lumisto
