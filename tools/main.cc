// lumisto-query: the requesting server's side of the agent protocol, from a
// shell, and a reader of the logon cache file. See query_options.h for the
// command line, and its --help (or the manual page) for everything else.
#include <iostream>

#include "platform/local_time.h"
#include "platform/platform.h"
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
  if (options.version) {
    std::cout << QueryVersion() << '\n';
    return kExitAnswered;
  }
  std::ios::sync_with_stdio(false);
  std::unique_ptr<lumisto::platform::System> system =
      lumisto::platform::MakePlatform({kAgentKey, {}});
  TakeAgentRegistry(*system->registry, &options);
  system->startNetworkSystem();
  QuerySystem query{*system->sockets, *system->names, *system->files, *system->clock,
                    lumisto::platform::FormatLocalTime};
  return RunQuery(options, query, std::cin, std::cout, std::cerr);
}
