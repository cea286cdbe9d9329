#include "tools/query_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/fake_registry.h"

namespace lumisto::peer {
namespace {

struct Parsed {
  bool ok;
  QueryOptions options;
  std::string error;
};

Parsed Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "lumisto-query");
  Parsed p;
  p.ok = ParseQueryOptions(static_cast<int>(args.size()), args.data(), &p.options, &p.error);
  return p;
}

TEST(QueryOptions, Defaults) {
  Parsed p = Parse({"ping"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.host, "127.0.0.1");
  EXPECT_EQ(p.options.port, 10240);
  EXPECT_EQ(p.options.key, "Lumisto8");
  EXPECT_FALSE(p.options.plain);
  EXPECT_FALSE(p.options.json);
  EXPECT_EQ(p.options.source, "");
  EXPECT_EQ(p.options.command, "ping");
}

TEST(QueryOptions, EveryOptionBeforeOrAfterTheCommand) {
  Parsed p = Parse({"--host", "10.1.2.3", "--port=10555", "logons", "--since", "1700000000",
                    "--key", "OtherKey", "--plain", "--json", "--source=127.0.0.2"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.host, "10.1.2.3");
  EXPECT_EQ(p.options.port, 10555);
  EXPECT_EQ(p.options.key, "OtherKey");
  EXPECT_TRUE(p.options.plain);
  EXPECT_TRUE(p.options.json);
  EXPECT_EQ(p.options.source, "127.0.0.2");
  EXPECT_EQ(p.options.command, "logons");
  EXPECT_EQ(p.options.since, 1700000000u);

  Parsed u = Parse({"user-groups", "CORP\\alice"});
  ASSERT_TRUE(u.ok) << u.error;
  EXPECT_EQ(u.options.account, "CORP\\alice");
}

TEST(QueryOptions, LogonsFromAFileWithTimes) {
  Parsed p = Parse({"--times", "logons", "--file=/var/lib/lumisto/etc/mapping.dat", "--since=5"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.file, "/var/lib/lumisto/etc/mapping.dat");
  EXPECT_TRUE(p.options.times);
  EXPECT_EQ(p.options.since, 5u);
  Parsed q = Parse({"logons", "--file", "mapping.dat"});
  ASSERT_TRUE(q.ok) << q.error;
  EXPECT_EQ(q.options.file, "mapping.dat");
  EXPECT_FALSE(q.options.times);
}

TEST(QueryOptions, UsageErrors) {
  const std::vector<std::vector<const char*>> bad = {
      {},
      {"frobnicate"},
      {"ping", "extra"},
      {"user-groups"},
      {"user-groups", "a", "b"},
      {"--port", "0", "ping"},
      {"--port", "65536", "ping"},
      {"--port", "12x", "ping"},
      {"--port"},
      {"--since", "5", "ping"},
      {"logons", "--since", "-1"},
      {"logons", "--since", "4294967296"},
      {"--key=", "ping"},
      {"--bogus", "ping"},
      {"--json=yes", "ping"},
      {"--file", "/m.dat", "ping"},
      {"--file=", "logons"},
      {"--times", "users"},
      {"logons", "--times"},  // the agent's reply carries no times
      {"--times=yes", "--file", "/m.dat", "logons"},
  };
  for (const auto& args : bad) {
    Parsed p = Parse(args);
    EXPECT_FALSE(p.ok) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(p.error.empty());
    EXPECT_EQ(p.error.find('\n'), std::string::npos);
  }
}

TEST(QueryOptions, Version) {
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"--version"}, std::vector<const char*>{"ping", "--version"}}) {
    Parsed p = Parse(args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.version);
  }
  EXPECT_EQ(QueryVersion().rfind("lumisto-query ", 0), 0u);
  EXPECT_FALSE(Parse({"--version=1"}).ok);
}

// On the agent's machine the port and the key default to the agent's own;
// the command line wins, and a registry that cannot be read, or a value the
// agent would not use either, leaves the built-in default.
TEST(QueryOptions, PortAndKeyFromTheAgentsRegistry) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> registry;  // none: no key
    std::vector<const char*> args;
    uint16_t port;
    std::string key;
  };
  const Case cases[] = {
      {"no registry", {}, {"ping"}, 10240, "Lumisto8"},
      {"the agent's values",
       {{"AgentPort", "10555"}, {"PayloadKey", "Secret7"}},
       {"ping"},
       10555,
       "Secret7"},
      {"the command line wins",
       {{"AgentPort", "10555"}, {"PayloadKey", "Secret7"}},
       {"--port", "10600", "--key=Mine", "ping"},
       10600,
       "Mine"},
      {"one of each",
       {{"AgentPort", "10555"}, {"PayloadKey", "Secret7"}},
       {"--key", "Mine", "ping"},
       10555,
       "Mine"},
      {"values the agent would not use",
       {{"AgentPort", "0"}, {"PayloadKey", ""}, {"InstallDir", "/var/lib/lumisto"}},
       {"ping"},
       10240,
       "Lumisto8"},
      {"a port that is no number", {{"AgentPort", "port"}}, {"ping"}, 10240, "Lumisto8"},
      {"a port beyond 65535", {{"AgentPort", "70000"}}, {"ping"}, 10240, "Lumisto8"},
      {"a key cut as the agent cuts it",
       {{"PayloadKey", std::string(130, 'k')}},
       {"ping"},
       10240,
       std::string(127, 'k')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeRegistry registry(kAgentKey);
    for (const auto& [name, value] : c.registry) registry.Set(name, value);
    Parsed p = Parse(c.args);
    ASSERT_TRUE(p.ok) << p.error;
    TakeAgentRegistry(registry, &p.options);
    EXPECT_EQ(p.options.port, c.port);
    EXPECT_EQ(p.options.key, c.key);
  }
}

}  // namespace
}  // namespace lumisto::peer
