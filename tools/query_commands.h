// The commands of lumisto-query, over streams and a socket interface so that
// tests can run them in-process. Each returns the process exit status
// (query_options.h) and writes errors as one line on `err`.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/name_service.h"
#include "platform/socket.h"
#include "tools/query_options.h"

namespace lumisto::peer {

// What the commands use of the system.
struct QuerySystem {
  platform::Sockets& sockets;
  platform::NameService& names;
  platform::FileSystem& files;  // --file
  platform::Clock& clock;       // --file: the logon cache the file is loaded into
  // Seconds since 1970 as a local time (--times).
  std::function<std::string(uint32_t)> localTime;
};

// Standard input to a container stream: one container per 1 MiB of input
// (kEncodeBlockInput), the last one shorter; empty input gives one container
// holding an empty block.
int RunEncode(const QueryOptions& options, std::istream& in, std::ostream& out, std::ostream& err);
// A container stream or plain bytes to all of its decoded data, CR and LF
// included. A damaged container ends with exit status 3 and names the error
// code; the data decoded before it has been written.
int RunDecode(const QueryOptions& options, std::istream& in, std::ostream& out, std::ostream& err);

// How long the client waits for each step of the agent's answer.
inline constexpr int kReplyTimeoutSeconds = 60;

// ping, logons, users, groups, user-groups: one request on one connection.
// Exit 0 answered, 1 failure reply (for ping: the expected answer), 3 no
// connection, time-out, closed, or a reply that breaks the protocol.
int RunAgentCommand(const QueryOptions& options, platform::Sockets& sockets,
                    platform::NameService& names, std::ostream& out, std::ostream& err);

// logons --file: the logons of a saved logon cache file, loaded as the agent
// loads it, and printed as the agent's answer to the same request would be
// (with their times for --times). Exit 3 when the file cannot be read or
// the agent could not load it either.
int RunLogonsFromFile(const QueryOptions& options, QuerySystem& system, std::ostream& out,
                      std::ostream& err);

// Runs any command.
int RunQuery(const QueryOptions& options, QuerySystem& system, std::istream& in, std::ostream& out,
             std::ostream& err);

}  // namespace lumisto::peer
