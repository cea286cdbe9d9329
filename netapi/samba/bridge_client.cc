#include "netapi/samba/bridge_client.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/child_process.h"
#include "platform/thread.h"
#include "service/event_sink.h"

namespace lumisto::netapi {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// An answer line longer than this is no answer: the bridge is ended.
constexpr size_t kMaxLine = 64u << 20;
// How long the destructor waits for the reader thread of the last bridge.
constexpr auto kReaderEndWait = std::chrono::seconds(5);

uint32_t RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

std::string Describe(const platform::ChildExit& exit) {
  return (exit.signaled ? "signal " : "exit status ") + std::to_string(exit.number);
}

}  // namespace

struct BridgeClient::Shared {
  Shared(platform::ProcessLauncher& l, platform::ThreadStarter& t, EventSink& e, BridgeSettings s)
      : launcher(l), threads(t), events(e), settings(std::move(s)) {}

  // A call waiting for its answer; lives on the caller's stack while it is
  // in `pending`.
  struct Pending {
    uint64_t generation = 0;
    bool done = false;  // answered, or failed (answer null)
    json answer;
  };

  enum class State {
    kStopped,   // none runs: the next call starts one (after the gap)
    kStarting,  // one thread starts and greets it; the others wait
    kRunning,
    kRefused,  // it refused the greeting: nothing is asked any more
    kClosed,   // the client is being destroyed
  };

  platform::ProcessLauncher& launcher;
  platform::ThreadStarter& threads;
  EventSink& events;
  const BridgeSettings settings;

  std::mutex mu;
  std::condition_variable cv;
  State state = State::kStopped;                  // guarded by mu
  uint64_t generation = 0;                        // of the latest start; guarded by mu
  std::shared_ptr<platform::ChildProcess> child;  // the running bridge; guarded by mu
  std::map<uint64_t, Pending*> pending;           // by request id; guarded by mu
  uint64_t nextId = 1;                            // guarded by mu
  bool ended = false;                             // a bridge ran and ended; guarded by mu
  Clock::time_point endedAt;                      // guarded by mu
  bool startFailureReported = false;              // guarded by mu
  int readers = 0;                                // reader threads running; guarded by mu
  std::mutex writeMu;  // one request line at a time on the bridge's input

  // Reports an error event; mu held, and never once the client is closed
  // (the event sink may be gone).
  void Report(const char* format, const std::string& a, const std::string& b) {
    if (state != State::kClosed)
      events.LogEvent(kEventError, FormatBounded(256, format, a.c_str(), b.c_str()));
  }

  // A start that did not give a working bridge; mu held.
  void FailStart(const std::string& reason) {
    state = State::kStopped;
    child.reset();
    ended = true;
    endedAt = Clock::now();
    if (!startFailureReported) {
      startFailureReported = true;
      Report("Network bridge %s cannot be started: %s", settings.program, reason);
    }
    cv.notify_all();
  }
};

namespace {

using Shared = BridgeClient::Shared;

// Sends `request` to the current bridge and waits for its answer until
// `deadline`. `lock` holds shared.mu on entry and on return.
bool Exchange(Shared& s, std::unique_lock<std::mutex>& lock, json request,
              Clock::time_point deadline, json* answer) {
  Shared::Pending p;
  p.generation = s.generation;
  const uint64_t id = s.nextId++;
  s.pending[id] = &p;
  std::shared_ptr<platform::ChildProcess> child = s.child;
  request["id"] = id;
  request["timeout"] = s.settings.timeoutMs / 1000.0;
  std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  lock.unlock();
  bool written;
  {
    std::lock_guard<std::mutex> write(s.writeMu);
    written = child->Write(line.data(), line.size(), RemainingMs(deadline));
  }
  // A bridge that does not take its input is of no use; its reader reports
  // its end.
  if (!written) child->Kill();
  lock.lock();
  if (written) s.cv.wait_until(lock, deadline, [&] { return p.done; });
  s.pending.erase(id);
  if (!p.done || p.answer.is_null()) return false;
  *answer = std::move(p.answer);
  return true;
}

// Hands one line of the bridge of `generation` to the call it answers.
void Deliver(Shared& s, uint64_t generation, std::string_view line, bool* malformedReported) {
  if (line.empty()) return;
  json j = json::parse(line, nullptr, false);
  bool answer = !j.is_discarded() && j.is_object() && j.contains("id") && j.contains("status") &&
                j["status"].is_number_integer();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!answer) {
    if (!*malformedReported && s.generation == generation) {
      *malformedReported = true;
      s.Report("Network bridge %s sent a line that is not an answer: %s", s.settings.program,
               std::string(line.substr(0, 80)));
    }
    return;
  }
  // An answer without an id answers a request the bridge could not read;
  // one with an unknown id comes after its caller gave up.
  if (!j["id"].is_number_unsigned()) return;
  auto it = s.pending.find(j["id"].get<uint64_t>());
  if (it == s.pending.end() || it->second->generation != generation || it->second->done) return;
  it->second->answer = std::move(j);
  it->second->done = true;
  s.cv.notify_all();
}

// The reader thread of one bridge: delivers its answers until its output
// ends, then collects it and, when it was the running bridge, fails the
// calls waiting on it.
void ReadAnswers(std::shared_ptr<Shared> s, std::shared_ptr<platform::ChildProcess> child,
                 uint64_t generation) {
  std::string buffer;
  std::vector<char> chunk(65536);
  bool malformedReported = false;
  for (;;) {
    long n = child->Read(chunk.data(), chunk.size());
    if (n <= 0) break;
    buffer.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0, end;
    while ((end = buffer.find('\n', start)) != std::string::npos) {
      Deliver(*s, generation, std::string_view(buffer).substr(start, end - start),
              &malformedReported);
      start = end + 1;
    }
    buffer.erase(0, start);
    if (buffer.size() > kMaxLine) {
      Deliver(*s, generation, std::string_view(buffer).substr(0, 80), &malformedReported);
      break;
    }
  }
  // Its output is gone: whatever it still does is of no use.
  child->Kill();
  platform::ChildExit exit = child->Wait();

  std::lock_guard<std::mutex> lock(s->mu);
  if (s->generation == generation) {
    for (auto& [id, p] : s->pending)
      if (p->generation == generation) p->done = true;
    // A bridge that ends while being greeted is the starting thread's to
    // report.
    if (s->state == Shared::State::kRunning) {
      s->state = Shared::State::kStopped;
      s->child.reset();
      s->ended = true;
      s->endedAt = Clock::now();
      s->Report(
          "Network bridge %s ended (%s): the calls waiting on it fail, and it is started "
          "again for the next call",
          s->settings.program, Describe(exit));
    }
  }
  --s->readers;
  s->cv.notify_all();
}

// Starts and greets a bridge. `lock` holds s->mu on entry and on return.
bool StartLocked(const std::shared_ptr<Shared>& s, std::unique_lock<std::mutex>& lock,
                 Clock::time_point deadline) {
  s->state = Shared::State::kStarting;
  const uint64_t generation = ++s->generation;
  lock.unlock();
  std::string error;
  std::shared_ptr<platform::ChildProcess> child =
      s->launcher.Start(s->settings.program, s->settings.args, &error);
  lock.lock();
  if (s->state == Shared::State::kClosed) {
    if (child) child->Kill();
    return false;
  }
  if (!child) {
    s->FailStart(error);
    return false;
  }
  s->child = child;
  ++s->readers;
  if (!s->threads.Start([s, child, generation] { ReadAnswers(s, child, generation); })) {
    --s->readers;
    child->Kill();
    s->FailStart("no thread can be started for its answers");
    return false;
  }
  json hello = s->settings.hello.is_object() ? s->settings.hello : json::object();
  hello["op"] = "hello";
  json answer;
  bool answered = Exchange(*s, lock, hello, deadline, &answer);
  if (s->state == Shared::State::kClosed) return false;
  if (!answered) {
    child->Kill();
    s->FailStart("it did not answer its greeting");
    return false;
  }
  if (answer["status"] != 0) {
    child->Kill();
    s->child.reset();
    s->state = Shared::State::kRefused;
    auto error = answer.find("error");
    s->Report("Network bridge %s cannot ask the controllers: %s", s->settings.program,
              error != answer.end() && error->is_string() ? error->get<std::string>()
                                                          : "status " + answer["status"].dump());
    s->cv.notify_all();
    return false;
  }
  s->state = Shared::State::kRunning;
  s->startFailureReported = false;
  s->cv.notify_all();
  return true;
}

// Makes sure a greeted bridge runs, starting one when none does and the
// restart gap has passed.
bool EnsureRunning(const std::shared_ptr<Shared>& s, std::unique_lock<std::mutex>& lock,
                   Clock::time_point deadline) {
  for (;;) {
    switch (s->state) {
      case Shared::State::kRunning:
        return true;
      case Shared::State::kRefused:
      case Shared::State::kClosed:
        return false;
      case Shared::State::kStarting:
        if (!s->cv.wait_until(lock, deadline, [&] { return s->state != Shared::State::kStarting; }))
          return false;
        continue;
      case Shared::State::kStopped:
        if (s->ended &&
            Clock::now() < s->endedAt + std::chrono::milliseconds(s->settings.restartGapMs))
          return false;
        return StartLocked(s, lock, deadline);
    }
  }
}

}  // namespace

BridgeClient::BridgeClient(platform::ProcessLauncher& launcher, platform::ThreadStarter& threads,
                           EventSink& events, BridgeSettings settings)
    : shared_(std::make_shared<Shared>(launcher, threads, events, std::move(settings))) {}

BridgeClient::~BridgeClient() {
  std::unique_lock<std::mutex> lock(shared_->mu);
  shared_->state = Shared::State::kClosed;
  if (shared_->child) {
    shared_->child->CloseInput();
    shared_->child->Kill();
    shared_->child.reset();
  }
  for (auto& [id, p] : shared_->pending) p->done = true;
  shared_->cv.notify_all();
  shared_->cv.wait_for(lock, kReaderEndWait, [&] { return shared_->readers == 0; });
}

bool BridgeClient::Start() {
  auto greeted = Clock::now() + std::chrono::milliseconds(shared_->settings.greetingTimeoutMs);
  std::unique_lock<std::mutex> lock(shared_->mu);
  return EnsureRunning(shared_, lock, greeted);
}

bool BridgeClient::Call(json request, json* answer) {
  auto greeted = Clock::now() + std::chrono::milliseconds(shared_->settings.greetingTimeoutMs);
  std::unique_lock<std::mutex> lock(shared_->mu);
  if (!EnsureRunning(shared_, lock, greeted)) return false;
  // The call's own time runs from here, once there is a bridge to ask.
  auto deadline = Clock::now() + std::chrono::milliseconds(shared_->settings.timeoutMs);
  return Exchange(*shared_, lock, std::move(request), deadline, answer);
}

int BridgeClient::BridgeId() {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->child ? shared_->child->Id() : 0;
}

}  // namespace lumisto::netapi
