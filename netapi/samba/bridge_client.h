// The agent's end of the network bridge (lumisto-netbridge, beside this
// file, documents the line protocol): starts the bridge, greets it, sends it
// the requests of any number of threads at once and hands each answer to
// the thread that asked, by the request's id.
//
// Every call waits for its answer at most the settings' time-out (a call
// that has to start the bridge first waits for its greeting before that);
// the bridge serves requests to different controllers in parallel, so a
// controller that does not answer costs the threads that asked it their
// time-out and nobody else.
//
// A bridge that ends (killed, crashed, or its output broken) is reported
// with an error event; the calls waiting on it fail at once, and the next
// call starts a new bridge (at most one start per restart gap). A bridge that
// cannot be started is reported once until a start succeeds; calls fail
// meanwhile. A bridge that refuses the greeting (Samba's modules missing) is
// reported once and never asked again: every call fails.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumisto {
class EventSink;
}
namespace lumisto::platform {
class ProcessLauncher;
class ThreadStarter;
}  // namespace lumisto::platform

namespace lumisto::netapi {

struct BridgeSettings {
  std::string program;            // the bridge's path
  std::vector<std::string> args;  // its arguments
  nlohmann::json hello;           // the greeting's members besides "id" and "op"
  uint32_t timeoutMs = 30000;     // how long a call waits for its answer
  // How long a start waits for the greeting's answer: Python and Samba's
  // modules take a moment to load, longer on a busy machine.
  uint32_t greetingTimeoutMs = 30000;
  uint32_t restartGapMs = 1000;  // least time between an end and the next start
};

class BridgeClient {
 public:
  // `launcher`, `threads` and `events` must outlive this object. Nothing is
  // started before Start or the first Call.
  BridgeClient(platform::ProcessLauncher& launcher, platform::ThreadStarter& threads,
               EventSink& events, BridgeSettings settings);
  // Ends the bridge and waits (briefly) for its reader thread.
  ~BridgeClient();
  BridgeClient(const BridgeClient&) = delete;
  BridgeClient& operator=(const BridgeClient&) = delete;

  // Starts and greets the bridge now, so that a bridge that cannot work is
  // reported at start-up. False when it is not running afterwards.
  bool Start();

  // Sends `request` (an object with "op" and its members; "id" and
  // "timeout" are set here) and waits for its answer: an object with a
  // numeric "status". False, with nothing in `*answer`, when there is no
  // bridge, it ended first, or the time ran out. Thread-safe.
  bool Call(nlohmann::json request, nlohmann::json* answer);

  // The bridge's process id, 0 when none runs. For tests.
  int BridgeId();

  // What the reader threads share with the client (bridge_client.cc).
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace lumisto::netapi
