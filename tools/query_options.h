// The command line of lumisto-query:
//
//   lumisto-query [--host HOST] [--port PORT] [--key KEY] [--plain] [--json]
//                 [--source ADDRESS] [--file PATH] COMMAND [ARGS]
//
// Options may stand before or after the command, as "--name value" or
// "--name=value". Commands and their arguments:
//
//   ping                              users          groups
//   logons [--since T] [--times]      user-groups ACCOUNT
//   encode                            decode
//
// --file reads the logons from a saved logon cache file instead of asking
// an agent; --times (which needs --file: the agent's logons reply carries no
// times) prints each logon's time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "server/scrambler.h"

namespace lumisto::peer {

enum ExitStatus : int {
  kExitAnswered = 0,
  kExitFailureReply = 1,
  kExitUsage = 2,
  kExitNoAnswer = 3,  // no connection, time-out, closed, broken protocol, damaged container
};

struct QueryOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 10240;
  std::string key = kDefaultPayloadKey;
  bool plain = false;
  bool json = false;
  std::string source;  // empty: the system chooses the local address
  bool help = false;
  bool version = false;
  // Given on the command line: the agent's registry does not replace them.
  bool portGiven = false;
  bool keyGiven = false;

  std::string command;
  uint32_t since = 0;   // logons
  std::string file;     // logons: a saved logon cache file instead of the agent
  bool times = false;   // logons from a file: each logon's time too
  std::string account;  // user-groups
};

// Parses argv[1..argc-1]. False with a one-line reason on a usage error.
bool ParseQueryOptions(int argc, const char* const* argv, QueryOptions* options,
                       std::string* error);

// The agent's registry key, read for the defaults of --port and --key.
inline constexpr const char* kAgentKey = "SOFTWARE\\KORVANE\\KORVANE Lumisto\\";

// On the agent's machine the defaults of --port and --key are the agent's
// own: AgentPort and PayloadKey of its registry (on Linux the file
// LUMISTO_REGISTRY or /etc/korvane/lumisto.reg), when it can be read and
// the option was not given. A registry that cannot be read, or a value the
// agent would not use either, leaves the built-in default.
void TakeAgentRegistry(platform::Registry& registry, QueryOptions* options);

// "lumisto-query 1.0.0": what --version prints.
std::string QueryVersion();

// The manual that --help prints, several lines.
const char* QueryUsage();

// Every option ("--host", ...) and every command the parser knows.
std::vector<std::string> QueryOptionNames();
std::vector<std::string> QueryCommandNames();

}  // namespace lumisto::peer
