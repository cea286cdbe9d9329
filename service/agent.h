// The process-wide objects of the agent.
//
// Built once, in main, before the service starts, and handed by reference to
// start-up, which hands each component the collaborators it needs.
// Nothing else in the agent reaches for a global.
#pragma once

#include <iostream>
#include <memory>
#include <string>

#include "base/event_sink.h"
#include "cache/cache_computer_ip.h"
#include "cache/cache_logon.h"
#include "cache/resolver_queue.h"
#include "config/agent_config.h"
#include "config/ignore_list.h"
#include "domains/domain_discovery.h"
#include "domains/domain_services.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/name_service.h"
#include "platform/netapi.h"
#include "platform/platform.h"
#include "platform/service_control.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "server/directory.h"
#include "server/listener.h"

namespace lumisto {

// What the agent's components are handed: the system's implementations
// (borrowed from a platform::System, which owns them), the event reporter
// in front of the system's event log, and the network backend the registry
// chose. Made from a System by Of(); tests fill it with fakes. Everything
// it names outlives the agent.
struct AgentServices {
  platform::ServiceControl& serviceControl;
  platform::Clock& clock;
  platform::ThreadStarter& threads;
  EventSink& events;
  // The logon cache file and the domain list file are read and replaced
  // through it.
  platform::FileSystem& files;
  // Starts the network system; false when it cannot be started.
  bool (*startNetworkSystem)();
  // The network management and security policy calls (the backend the
  // registry chooses, netapi/backend.h).
  platform::NetApi& net;
  // Host-name resolution of client computers and the local host's name;
  // null in tests that resolve nothing (no name then resolves).
  platform::NameService* names = nullptr;
  // TCP sockets for the listener; null in tests of start-up that serve no
  // requests (no listener is made then).
  platform::Sockets* sockets = nullptr;

  static AgentServices Of(platform::System& system, EventSink& events, platform::NetApi& net) {
    return {*system.serviceControl,
            *system.clock,
            *system.threads,
            events,
            *system.files,
            system.startNetworkSystem,
            net,
            system.names.get(),
            system.sockets.get()};
  }
};

// The system's own process-wide objects. Each subsystem adds its object here.
struct Agent {
  explicit Agent(AgentServices& s)
      : services(s), cacheLogon(s.clock, s.files), computerIp(s.names, s.clock) {}
  AgentServices& services;
  CAgentConfig config;                // loaded by start-up before any worker thread
  CIgnoreList ignoreList;             // loaded by start-up before discovery starts
  CCacheLogon cacheLogon;             // loaded by start-up; written by the resolver threads
  CCacheComputerIp computerIp;        // lifetime set by start-up; used by the resolver threads
  CResolverQueue resolverQueue;       // filled by session polling, drained by the resolver threads
  UnmappedSessions unmappedSessions;  // counted by the resolver threads, reported hourly

  // What the domain list and its polling threads use; outlives them.
  DomainServices domainServices{config,
                                services.clock,
                                services.threads,
                                services.net,
                                services.files,
                                services.names,
                                services.events,
                                ignoreList,
                                [this](const char* account, const char* computer) {
                                  resolverQueue.Enqueue(account, computer);
                                },
                                std::cerr};
  // Owns the domain list; created and started by start-up (InitAgent), then
  // read by the request dispatcher. Null before.
  std::unique_ptr<DomainDiscovery> discovery;
  // The listener's view of discovery (types 1, 2, 5); made with the listener.
  std::unique_ptr<Directory> directory;
  std::unique_ptr<CListener> listener;  // made by start-up with the registry's settings
};

}  // namespace lumisto
