// What the domain list, its controllers and their polling threads use of the
// rest of the agent.
//
// Built once with the process-wide objects (Agent) and handed by reference
// to the domain list; every controller keeps a reference to it. Everything
// it names must outlive every polling thread: in the agent they are
// process-wide objects; a test joins its polling threads first.
#pragma once

#include <functional>
#include <ostream>

#include "base/event_sink.h"
#include "config/agent_config.h"
#include "config/ignore_list.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/name_service.h"
#include "platform/netapi.h"
#include "platform/thread.h"

namespace lumisto {

// Hands one new session on to be resolved and recorded
// (CResolverQueue::Enqueue): `account` is "DOMAIN\user", `computer` the
// client computer's name. Both texts are the caller's; it may wait while the
// queue is full. Called from polling threads, many at once.
using SessionSink = std::function<void(const char* account, const char* computer)>;

struct DomainServices {
  const CAgentConfig& config;  // DCQInterval, DOLIgnore
  platform::Clock& clock;      // the sleeps between polls
  platform::ThreadStarter& threads;
  platform::NetApi& net;
  // The domain list file is read and replaced through it.
  platform::FileSystem& files;
  // The local host's name, which trusted discovery opens the security
  // policy of; null: no name.
  platform::NameService* names;
  EventSink& events;
  CIgnoreList& ignoreList;
  SessionSink enqueue;
  // Where a controller whose polling thread cannot start is reported (the
  // agent's standard error stream).
  std::ostream& err;
};

}  // namespace lumisto
