#include "service/command_line.h"

#ifndef LUMISTO_VERSION
#define LUMISTO_VERSION "unknown"
#endif

namespace lumisto {

bool ParseAgentCommandLine(int argc, const char* const* argv, AgentCommand* command,
                           std::string* error) {
  *command = AgentCommand::kRunService;
  if (argc <= 1) return true;
  if (argc > 2) {
    *error = "one option at a time";
    return false;
  }
  const std::string arg = argv[1];
  if (arg == "--check") {
    *command = AgentCommand::kCheck;
  } else if (arg == "--version") {
    *command = AgentCommand::kVersion;
  } else if (arg == "--help" || arg == "-h" || arg == "/?") {
    *command = AgentCommand::kHelp;
  } else {
    *error = "unknown argument " + arg;
    return false;
  }
  return true;
}

std::string AgentVersion() { return std::string("Lumisto ") + LUMISTO_VERSION; }

const char* AgentUsage() {
  return R"(Usage: Lumisto [--check | --version | --help]

Lumisto is the KORVANE user-identity agent: it tells a requesting server
which user is logged on at which IPv4 address of a Windows domain network.
It runs as the service "KORVANE Lumisto" (on Linux the systemd unit
lumisto.service, on Windows the service control manager starts it), and
takes no arguments there.

Options:
  --check    Read the registry and the files of INSTALLDIR/etc as start-up
             reads them, print the values the agent would use and every
             problem with its file and line, and exit: 0 when nothing is an
             error, 1 otherwise. Nothing is written, started, bound or
             logged. Run it as the agent's user (on Linux: sudo -u lumisto
             Lumisto --check), who must be able to read every file.
  --version  Print the version and exit.
  --help     Print this and exit.

The registry: the file LUMISTO_REGISTRY, or /etc/korvane/lumisto.reg (on
Windows the key HKEY_LOCAL_MACHINE\SOFTWARE\KORVANE\KORVANE Lumisto). More:
man Lumisto, and the administrator's guide (doc/administration.md).
)";
}

}  // namespace lumisto
