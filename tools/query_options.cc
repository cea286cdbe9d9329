#include "tools/query_options.h"

#ifndef LUMISTO_VERSION
#define LUMISTO_VERSION "unknown"
#endif

#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

namespace lumisto::peer {

namespace {

const char* const kCommands[] = {"ping",        "logons", "users", "groups",
                                 "user-groups", "encode", "decode"};

// The options and whether each takes a value.
struct OptionSpec {
  const char* name;
  bool takesValue;
};
const OptionSpec kOptions[] = {
    {"--host", true},   {"--port", true},  {"--source", true},   {"--key", true},
    {"--plain", false}, {"--json", false}, {"--since", true},    {"--file", true},
    {"--times", false}, {"--help", false}, {"--version", false},
};

bool IsCommand(const std::string& word) {
  for (const char* c : kCommands)
    if (word == c) return true;
  return false;
}

const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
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

std::vector<std::string> QueryOptionNames() {
  std::vector<std::string> names;
  for (const OptionSpec& o : kOptions) names.push_back(o.name);
  return names;
}

std::vector<std::string> QueryCommandNames() {
  return std::vector<std::string>(std::begin(kCommands), std::end(kCommands));
}

const char* QueryUsage() {
  return R"(NAME
       lumisto-query - ask a Lumisto agent what a requesting server asks

SYNOPSIS
       lumisto-query [--host HOST] [--port PORT] [--source ADDRESS] [--json] ping
       lumisto-query [OPTIONS] logons [--since T]
       lumisto-query --file PATH [--json] logons [--since T] [--times]
       lumisto-query [OPTIONS] users
       lumisto-query [OPTIONS] groups
       lumisto-query [OPTIONS] [--plain] user-groups ACCOUNT
       lumisto-query [--key KEY] encode
       lumisto-query [--key KEY] decode
       lumisto-query --help | --version

DESCRIPTION
       lumisto-query speaks the requesting server's side of the protocol of
       the KORVANE Lumisto agent, for administrators and scripts. Each
       command but encode and decode opens one TCP connection to the agent,
       sends one request and prints the answer. With --file, logons reads a
       logon cache file the agent saved and asks no agent.

       Options may stand before or after the command, written --name VALUE
       or --name=VALUE.

COMMANDS
       ping   Request type 4. Prints "ok" when the agent answers.

       logons [--since T] [--times]
              Request type 6: the logons recorded at T or later (seconds
              since 1970, default 0). Prints "newest N", where N is the time
              to give as --since next to see the later logons (and those of
              that second again), then one line per logon: the account
              (DOMAIN\user), a tab and the IPv4 address. With --times, a
              tab and the logon's time in local time follow (2026-12-14
              05:21:43 +0100).

       users, groups
              Request types 1 and 2: one line per domain that answered: the
              domain, then a tab and each user or group name.

       user-groups ACCOUNT
              Request type 5: the groups of ACCOUNT (DOMAIN\user, or user
              alone for the first domain that knows it): the domain, then a
              tab and each group.

       encode Standard input to a stream of payload containers, one per MiB
              of input, as the requesting server sends its texts.

       decode A stream of payload containers (or plain bytes) on standard
              input to the data the agent would decode from it.

OPTIONS
       --host HOST
              The agent's IPv4 address or host name (default 127.0.0.1).

       --port PORT
              Its TCP port, 1 to 65535. Default: the agent's AgentPort
              when its registry can be read here (on Linux the file
              LUMISTO_REGISTRY or /etc/korvane/lumisto.reg), otherwise
              10240.

       --source ADDRESS
              Bind the local end of the connection to this IPv4 address
              first: the agent serves only the peers of its AllowedServers.

       --key KEY
              The payload key, 1 to 127 characters. Default: the agent's
              PayloadKey when its registry can be read here (as for
              --port), otherwise Lumisto8.

       --plain
              Send the text of user-groups plain instead of as a scrambled,
              compressed container.

       --json Print one JSON document instead of lines (see JSON).

       --since T
              logons only: the logons recorded at T or later, seconds since
              1970.

       --file PATH
              logons only: read the logons from a logon cache file the agent
              saved (its etc/mapping.dat) instead of asking an agent. The
              output is the agent's answer after loading that file, except
              that logons older than its MAPLifetime are not left out.

       --times
              logons with --file only: print each logon's time too. The
              agent's own answer carries no times.

       --help Print this manual and exit.

       --version
              Print the version and exit.

JSON
       ping          {"ok":true}
       logons        {"newest":N,"logons":[{"account":"..","address":".."}]};
                     with --times each logon also has "time" (seconds since
                     1970) and "localTime"
       users, groups {"domains":[{"domain":"..","names":[".."]}]}
       user-groups   {"domain":"..","groups":[".."]}

EXIT STATUS
       0      Answered.
       1      The agent sent the failure reply (type 0) to a request other
              than ping: it has nothing to answer (no domain answered, an
              unknown account).
       2      Usage error.
       3      No connection, a time-out (60 s for each step of an answer),
              or the agent closed the connection or broke the protocol; for
              decode, a damaged container; for --file, a file that cannot be
              read or loaded.

       Errors are one line on standard error.

FILES
       /etc/korvane/lumisto.reg
              The agent's settings: AgentPort, PayloadKey, AllowedServers.

       /var/lib/lumisto/etc/mapping.dat
              The logon cache file of the agent installed by its package,
              saved every MAPInterval seconds.

EXAMPLES
       lumisto-query ping
       lumisto-query --host 10.1.0.5 --source 10.1.0.9 logons --since 1765686103
       lumisto-query --json user-groups 'CORP\alice'
       lumisto-query --file /var/lib/lumisto/etc/mapping.dat logons --times

SEE ALSO
       The protocol and this client: /usr/share/doc/lumisto/doc/protocol.md;
       the administrator's guide: /usr/share/doc/lumisto/doc/administration.md.
)";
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
    const OptionSpec* spec = FindOption(name);
    if (spec == nullptr) {
      *error = "unknown option " + name;
      return false;
    }
    if (!spec->takesValue) {
      if (hasValue) {
        *error = name + " takes no value";
        return false;
      }
      if (name == "--plain") options->plain = true;
      if (name == "--json") options->json = true;
      if (name == "--times") options->times = true;
      if (name == "--help") options->help = true;
      if (name == "--version") options->version = true;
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
      options->portGiven = true;
    } else if (name == "--key") {
      if (value.empty() || value.size() > kMaxPayloadKeyLength) {
        *error = "--key needs a key of 1 to 127 characters";
        return false;
      }
      options->key = value;
      options->keyGiven = true;
    } else if (name == "--source") {
      options->source = value;
    } else if (name == "--since") {
      if (!ParseNumber(value, UINT32_MAX, &number)) {
        *error = "--since needs seconds since 1970 (0 to 4294967295)";
        return false;
      }
      options->since = static_cast<uint32_t>(number);
      sinceGiven = true;
    } else if (name == "--file") {
      if (value.empty()) {
        *error = "--file needs the path of a logon cache file";
        return false;
      }
      options->file = value;
    }
  }
  if (options->help || options->version) return true;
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
  if (options->command != "logons") {
    const char* misplaced = sinceGiven               ? "--since"
                            : !options->file.empty() ? "--file"
                            : options->times         ? "--times"
                                                     : nullptr;
    if (misplaced != nullptr) {
      *error = std::string(misplaced) + " is for logons only";
      return false;
    }
  }
  if (options->times && options->file.empty()) {
    *error = "--times needs --file: the agent's logons reply carries no times";
    return false;
  }
  return true;
}

void TakeAgentRegistry(platform::Registry& registry, QueryOptions* options) {
  if (options->portGiven && options->keyGiven) return;
  std::unique_ptr<platform::RegistryKey> key;
  if (registry.OpenKey(kAgentKey, platform::kKeyRead, &key) != platform::kRegSuccess) return;
  auto text = [&](const char* name, std::string* value) {
    uint32_t size = 0;
    if (registry.QueryValue(*key, name, nullptr, &size) != platform::kRegSuccess) return false;
    std::vector<uint8_t> data(size + 1, 0);
    if (registry.QueryValue(*key, name, data.data(), &size) != platform::kRegSuccess) return false;
    value->assign(reinterpret_cast<const char*>(data.data()));
    return true;
  };
  std::string value;
  uint64_t number = 0;
  // A value the agent itself would not use (it falls back to its default)
  // is passed over here too.
  if (!options->portGiven && text("AgentPort", &value) && ParseNumber(value, 65535, &number) &&
      number != 0) {
    options->port = static_cast<uint16_t>(number);
  }
  if (!options->keyGiven && text("PayloadKey", &value) && !value.empty()) {
    options->key = value.substr(0, kMaxPayloadKeyLength);
  }
}

std::string QueryVersion() { return std::string("lumisto-query ") + LUMISTO_VERSION; }

}  // namespace lumisto::peer
