// `Lumisto --check`: the agent's settings as start-up would read them, for
// an administrator, with nothing done.
//
// Reads the registry and the files of the installation directory's etc
// folder with start-up's own steps (Startup::ReadForCheck, the network
// backend's choice with BackendServices::startNothing, the domain list's
// loader, the logon cache's), then prints to `out` the values the agent
// would use: each registry value, each config.conf value with the line it
// came from (or "default"), the number of ignore.txt entries, the domains
// and controllers of dcenums.txt (or what discovery would do with it), and
// whether mapping.dat loads. Every event start-up would write goes to `err`
// instead, one line each with its type ("error: Error loading config.conf:
// /var/lib/lumisto/etc/config.conf:12: expected a number after MAPInterval,
// found "abc""), every problem of a file included.
//
// Nothing is written, no thread or program is started, no port is bound, no
// lock is taken, and nothing reaches the event log or syslog. A missing
// mapping.dat is what a first start finds: it is noted, not an error (start-up
// still reports it as one).
//
// Returns the exit status: 0 when no error was found, kExitCheckFoundErrors
// otherwise.
#pragma once

#include <ostream>

#include "platform/platform.h"

namespace lumisto {

int RunAgentCheck(platform::System& system, std::ostream& out, std::ostream& err);

}  // namespace lumisto
