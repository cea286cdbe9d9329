// The agent's command line, one place for every system.
//
// Started by the service manager (systemd's unit, the Windows service
// control manager) the agent is given no arguments and runs as the service.
// An administrator may ask it, from a shell or a console:
//
//   Lumisto --check     reads the registry and the etc files as start-up
//                       reads them, prints the values it would use and every
//                       problem with its file and line, and ends: 0 when
//                       nothing is an error, 1 otherwise (service/
//                       agent_check.h). Nothing is written, started, bound,
//                       locked or logged.
//   Lumisto --version   its name and version
//   Lumisto --help      what it is, and these options
//
// Any other argument is a usage error (exit status 64, nothing started).
#pragma once

#include <string>

namespace lumisto {

enum class AgentCommand { kRunService, kCheck, kVersion, kHelp };

// Exit statuses of the commands (the service's own are ExitCode).
inline constexpr int kExitCheckFoundErrors = 1;
inline constexpr int kExitUsage = 64;  // EX_USAGE

// Reads argv[1..argc-1]. False, with a one-line reason, when the arguments
// ask for nothing the agent knows (more than one option included).
bool ParseAgentCommandLine(int argc, const char* const* argv, AgentCommand* command,
                           std::string* error);

// "Lumisto 1.0.0": what --version prints (without a line end).
std::string AgentVersion();
// What --help prints, several lines.
const char* AgentUsage();

}  // namespace lumisto
