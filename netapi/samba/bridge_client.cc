#include "netapi/samba/bridge_client.h"

#include <chrono>
#include <map>
#include <string_view>

#include "base/event_sink.h"
#include "base/format.h"
#include "base/mutex.h"
#include "platform/child_process.h"
#include "platform/thread.h"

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

  Mutex mu;
  CondVar cv{&mu};
  State state GUARDED_BY(mu) = State::kStopped;
  uint64_t generation GUARDED_BY(mu) = 0;                        // of the latest start
  std::shared_ptr<platform::ChildProcess> child GUARDED_BY(mu);  // the running bridge
  // By request id; each Pending is guarded by mu too.
  std::map<uint64_t, Pending*> pending GUARDED_BY(mu);
  uint64_t nextId GUARDED_BY(mu) = 1;
  bool ended GUARDED_BY(mu) = false;  // a bridge ran and ended
  Clock::time_point endedAt GUARDED_BY(mu);
  bool startFailureReported GUARDED_BY(mu) = false;
  int readers GUARDED_BY(mu) = 0;  // reader threads running
  Mutex writeMu;  // one request line at a time on the bridge's input; guards no field

  // Reports an error event, never once the client is closed (the event sink
  // may be gone).
  void Report(const char* format, const std::string& a, const std::string& b) REQUIRES(mu) {
    if (state != State::kClosed)
      events.LogEvent(kEventError, FormatBounded(kMessageBufferSize, format, a.c_str(), b.c_str()));
  }

  // A start that did not give a working bridge.
  void FailStart(const std::string& reason) REQUIRES(mu) {
    state = State::kStopped;
    child.reset();
    ended = true;
    endedAt = Clock::now();
    if (!startFailureReported) {
      startFailureReported = true;
      Report("Network bridge %s cannot be started: %s", settings.program, reason);
    }
    cv.SignalAll();
  }
};

namespace {

using Shared = BridgeClient::Shared;

// Sends `request` to the current bridge and waits for its answer until
// `deadline`. The caller holds s.mu; it is given up while the request is
// written and while the answer is awaited.
bool Exchange(Shared& s, json request, Clock::time_point deadline, json* answer) REQUIRES(s.mu) {
  Shared::Pending p;
  p.generation = s.generation;
  const uint64_t id = s.nextId++;
  s.pending[id] = &p;
  std::shared_ptr<platform::ChildProcess> child = s.child;
  request["id"] = id;
  request["timeout"] = s.settings.timeoutMs / 1000.0;
  std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  s.mu.Unlock();
  bool written;
  {
    MutexLock write(&s.writeMu);
    written = child->Write(line.data(), line.size(), RemainingMs(deadline));
  }
  // A bridge that does not take its input is of no use; its reader reports
  // its end.
  if (!written) child->Kill();
  s.mu.Lock();
  if (written)
    while (!p.done)
      if (!s.cv.WaitUntil(deadline)) break;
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
  MutexLock lock(&s.mu);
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
  s.cv.SignalAll();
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

  MutexLock lock(&s->mu);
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
  s->cv.SignalAll();
}

// Starts and greets a bridge. The caller holds s->mu; it is given up while
// the program starts.
bool StartLocked(const std::shared_ptr<Shared>& s, Clock::time_point deadline) REQUIRES(s->mu) {
  s->state = Shared::State::kStarting;
  const uint64_t generation = ++s->generation;
  s->mu.Unlock();
  std::string error;
  std::shared_ptr<platform::ChildProcess> child =
      s->launcher.Start(s->settings.program, s->settings.args, &error);
  s->mu.Lock();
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
  bool answered = Exchange(*s, hello, deadline, &answer);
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
    s->cv.SignalAll();
    return false;
  }
  s->state = Shared::State::kRunning;
  s->startFailureReported = false;
  s->cv.SignalAll();
  return true;
}

// Makes sure a greeted bridge runs, starting one when none does and the
// restart gap has passed.
bool EnsureRunning(const std::shared_ptr<Shared>& s, Clock::time_point deadline) REQUIRES(s->mu) {
  for (;;) {
    switch (s->state) {
      case Shared::State::kRunning:
        return true;
      case Shared::State::kRefused:
      case Shared::State::kClosed:
        return false;
      case Shared::State::kStarting:
        while (s->state == Shared::State::kStarting)
          if (!s->cv.WaitUntil(deadline)) return false;
        continue;
      case Shared::State::kStopped:
        if (s->ended &&
            Clock::now() < s->endedAt + std::chrono::milliseconds(s->settings.restartGapMs))
          return false;
        return StartLocked(s, deadline);
    }
  }
}

}  // namespace

BridgeClient::BridgeClient(platform::ProcessLauncher& launcher, platform::ThreadStarter& threads,
                           EventSink& events, BridgeSettings settings)
    : shared_(std::make_shared<Shared>(launcher, threads, events, std::move(settings))) {}

BridgeClient::~BridgeClient() {
  MutexLock lock(&shared_->mu);
  shared_->state = Shared::State::kClosed;
  if (shared_->child) {
    shared_->child->CloseInput();
    shared_->child->Kill();
    shared_->child.reset();
  }
  for (auto& [id, p] : shared_->pending) p->done = true;
  shared_->cv.SignalAll();
  const auto deadline = Clock::now() + kReaderEndWait;
  while (shared_->readers != 0)
    if (!shared_->cv.WaitUntil(deadline)) break;
}

bool BridgeClient::Start() {
  auto greeted = Clock::now() + std::chrono::milliseconds(shared_->settings.greetingTimeoutMs);
  MutexLock lock(&shared_->mu);
  return EnsureRunning(shared_, greeted);
}

bool BridgeClient::Call(json request, json* answer) {
  auto greeted = Clock::now() + std::chrono::milliseconds(shared_->settings.greetingTimeoutMs);
  MutexLock lock(&shared_->mu);
  if (!EnsureRunning(shared_, greeted)) return false;
  // The call's own time runs from here, once there is a bridge to ask.
  auto deadline = Clock::now() + std::chrono::milliseconds(shared_->settings.timeoutMs);
  return Exchange(*shared_, std::move(request), deadline, answer);
}

int BridgeClient::BridgeId() {
  MutexLock lock(&shared_->mu);
  return shared_->child ? shared_->child->Id() : 0;
}

}  // namespace lumisto::netapi
