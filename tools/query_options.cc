#include "tools/query_options.h"

#include <cstdlib>

namespace lumisto::peer {

namespace {

const char* const kCommands[] = {"ping",        "logons", "users", "groups",
                                 "user-groups", "encode", "decode"};

bool IsCommand(const std::string& word) {
  for (const char* c : kCommands)
    if (word == c) return true;
  return false;
}

// Whole unsigned decimal number no greater than `max`.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > max) return false;
  }
  *value = v;
  return true;
}

}  // namespace

const char* QueryUsage() {
  return "usage: lumisto-query [--host HOST] [--port PORT] [--key KEY] [--plain] [--json]\n"
         "                     [--source ADDRESS] COMMAND [ARGS]\n"
         "commands:\n"
         "  ping                 ask the agent for its empty answer\n"
         "  logons [--since T]   the logons recorded after T (seconds since 1970, default 0)\n"
         "  users                the users of every known domain\n"
         "  groups               the groups of every known domain\n"
         "  user-groups ACCOUNT  the groups of one account (DOMAIN\\user or user)\n"
         "  encode               standard input to a payload container stream\n"
         "  decode               a payload container stream (or plain bytes) to its data\n";
}

bool ParseQueryOptions(int argc, const char* const* argv, QueryOptions* options,
                       std::string* error) {
  std::vector<std::string> positional;
  bool sinceGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      positional.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    if (name == "--plain" || name == "--json" || name == "--help") {
      if (hasValue) {
        *error = name + " takes no value";
        return false;
      }
      if (name == "--plain") options->plain = true;
      if (name == "--json") options->json = true;
      if (name == "--help") options->help = true;
      continue;
    }
    if (!takeValue()) return false;
    uint64_t number = 0;
    if (name == "--host") {
      if (value.empty()) {
        *error = "--host needs a host name or address";
        return false;
      }
      options->host = value;
    } else if (name == "--port") {
      if (!ParseNumber(value, 65535, &number) || number == 0) {
        *error = "--port needs a port number from 1 to 65535";
        return false;
      }
      options->port = static_cast<uint16_t>(number);
    } else if (name == "--key") {
      if (value.empty() || value.size() > kMaxPayloadKeyLength) {
        *error = "--key needs a key of 1 to 127 characters";
        return false;
      }
      options->key = value;
    } else if (name == "--source") {
      options->source = value;
    } else if (name == "--since") {
      if (!ParseNumber(value, UINT32_MAX, &number)) {
        *error = "--since needs seconds since 1970 (0 to 4294967295)";
        return false;
      }
      options->since = static_cast<uint32_t>(number);
      sinceGiven = true;
    } else {
      *error = "unknown option " + name;
      return false;
    }
  }
  if (options->help) return true;
  if (positional.empty()) {
    *error = "no command given";
    return false;
  }
  options->command = positional[0];
  if (!IsCommand(options->command)) {
    *error = "unknown command " + options->command;
    return false;
  }
  size_t wanted = options->command == "user-groups" ? 2 : 1;
  if (positional.size() != wanted) {
    *error = options->command == "user-groups" ? "user-groups needs one ACCOUNT"
                                               : options->command + " takes no arguments";
    return false;
  }
  if (wanted == 2) options->account = positional[1];
  if (sinceGiven && options->command != "logons") {
    *error = "--since is for logons only";
    return false;
  }
  return true;
}

}  // namespace lumisto::peer
