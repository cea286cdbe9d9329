// lumisto-query: the requesting server's side of the agent protocol, from a
// shell. See query_options.h for the command line and README.md for the
// commands' output.
#include <iostream>

#include "platform/network.h"
#include "platform/socket.h"
#include "tools/query_commands.h"
#include "tools/query_options.h"

int main(int argc, char** argv) {
  using namespace lumisto::peer;
  QueryOptions options;
  std::string error;
  if (!ParseQueryOptions(argc, argv, &options, &error)) {
    std::cerr << "lumisto-query: " << error << " (--help for usage)\n";
    return kExitUsage;
  }
  if (options.help) {
    std::cout << QueryUsage();
    return kExitAnswered;
  }
  std::ios::sync_with_stdio(false);
  lumisto::platform::StartNetworkSystem();
  lumisto::platform::PosixSockets sockets;
  return RunQuery(options, sockets, std::cin, std::cout, std::cerr);
}
