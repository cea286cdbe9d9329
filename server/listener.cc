#include "server/listener.h"

#include "base/format.h"

namespace lumisto {

namespace {

constexpr uint32_t kBindRetrySeconds = 10;
constexpr uint64_t kBindRetryMs = uint64_t{kBindRetrySeconds} * 1000;
constexpr uint32_t kBindPatienceSeconds = 300;
// A failed accept (out of descriptors, say) is retried after this pause, so
// that a lasting failure does not spin the listener.
constexpr uint64_t kAcceptRetryMs = 50;

}  // namespace

CListener::CListener(platform::Sockets& sockets, platform::Clock& clock,
                     platform::ThreadStarter& threads, EventSink& events, RequestHandlers handlers,
                     ListenerSettings settings)
    : sockets_(sockets),
      clock_(clock),
      threads_(threads),
      events_(events),
      handlers_(std::move(handlers)),
      settings_(std::move(settings)),
      protocol_(events, clock, settings_.payloadKey, settings_.limits),
      listening_(sockets, events),
      refusals_(events) {
  for (auto& worker : workers_) {
    worker = std::make_unique<CDCServerThread>(sockets_, threads_, events_, protocol_, handlers_,
                                               stopping_);
  }
}

bool CListener::ListenerThread() {
  for (int i = 0; i < kWorkers; ++i) started_[i] = workers_[i]->Start();
  rotation_ = 0;
  if (!BindWithPatience()) return false;
  AcceptLoop();
  return true;
}

bool CListener::BindWithPatience() {
  uint32_t waited = 0;
  uint32_t warnings = 0;
  const SocketAddress address = SocketAddress::FromHost(0, settings_.port);
  while (waited < kBindPatienceSeconds) {
    try {
      listening_.Create();
      listening_.Bind(address);
      listening_.Listen();
      return true;
    } catch (const CBlockingSocketException&) {
      // The next attempt makes a fresh socket: this one is done with.
      if (listening_.handle() > 0) listening_.Cleanup();
      listening_.Attach(0);
    }
    if (stopping_) return false;
    clock_.SleepMs(kBindRetryMs);
    waited += kBindRetrySeconds;
    if (waited / 60 > warnings) {
      events_.LogEvent(kEventWarning,
                       "Unable to start KORVANE Lumisto: port busy, waiting up to 5 minutes.");
      ++warnings;
    }
  }
  return false;
}

bool CListener::Available(int index) { return started_[index] && !workers_[index]->IsBusy(); }

void CListener::AcceptLoop() {
  while (!stopping_) {
    // A summary of refusals is written on time, even when nobody connects.
    uint32_t now = clock_.Now();
    refusals_.WriteSummaryIfDue(now);
    int summaryDue = refusals_.SecondsToSummary(now);
    if (summaryDue > 0 &&
        sockets_.Wait(listening_.handle(), platform::WaitFor::kReadable, summaryDue) == 0)
      continue;

    CBlockingSocket connection(sockets_, events_);
    SocketAddress peer;
    try {
      listening_.Accept(connection, &peer);
    } catch (const CBlockingSocketException&) {
      clock_.SleepMs(kAcceptRetryMs);
      continue;
    }
    if (!settings_.allowed.Allows(peer.address)) {
      refusals_.Refused(peer.address, clock_.Now());
      CloseQuietly(connection);
      continue;
    }
    int index = (rotation_ + 1) % kWorkers;
    for (int tries = 0; tries < kWorkers && !Available(index); ++tries)
      index = (index + 1) % kWorkers;
    if (!Available(index)) {
      int leaving = WaitForLeavingWorker(index);
      if (leaving >= 0) index = leaving;
    }
    rotation_ = index;
    if (Available(index)) {
      workers_[index]->Assign(connection.handle());
    } else {
      CloseQuietly(connection);
    }
  }
}

int CListener::WaitForLeavingWorker(int start) {
  for (int i = 0; i < kWorkers; ++i) {
    int index = (start + i) % kWorkers;
    // A worker may also have ended its connection since the search: it is
    // taken at once.
    if (!started_[index] || !workers_[index]->IdleOrPeerLeft()) continue;
    // Otherwise it is about to close the connection; it is woken by the
    // same close that the new connection followed.
    for (int waited = 0; waited < kLeavingWaitMs && workers_[index]->IsBusy(); ++waited)
      clock_.SleepMs(1);
    return workers_[index]->IsBusy() ? -1 : index;
  }
  return -1;
}

void CListener::CloseQuietly(CBlockingSocket& socket) {
  try {
    socket.Close();
  } catch (const CBlockingSocketException&) {
  }
}

}  // namespace lumisto
