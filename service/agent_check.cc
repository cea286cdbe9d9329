#include "service/agent_check.h"

#include <cstdint>
#include <iomanip>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "config/load_report.h"
#include "netapi/backend.h"
#include "service/agent.h"
#include "service/command_line.h"
#include "service/registry_settings.h"
#include "service/startup.h"
#include "service/status_reporter.h"

namespace lumisto {

namespace {

// Events as lines on the check's error stream, counted.
class CheckEvents : public EventSink {
 public:
  explicit CheckEvents(std::ostream& err) : err_(err) {}

  void LogEvent(EventType type, const std::string& text) override {
    MutexLock lock(&mu_);
    const char* word = "information";
    if (type == kEventError) {
      word = "error";
      ++errors_;
    } else if (type == kEventWarning) {
      word = "warning";
      ++warnings_;
    }
    // One event, one line, as in the event file.
    std::string line;
    for (char c : text) {
      if (c == '\n') {
        line += "\\n";
      } else if (c == '\r') {
        line += "\\r";
      } else {
        line += c;
      }
    }
    err_ << word << ": " << line << '\n' << std::flush;
  }

  // A problem the check finds itself (not an event of the agent's).
  void Problem(EventType type, const std::string& text) { LogEvent(type, text); }

  int Errors() {
    MutexLock lock(&mu_);
    return errors_;
  }
  int Warnings() {
    MutexLock lock(&mu_);
    return warnings_;
  }

 private:
  Mutex mu_;
  std::ostream& err_ GUARDED_BY(mu_);
  int errors_ GUARDED_BY(mu_) = 0;
  int warnings_ GUARDED_BY(mu_) = 0;
};

// "  Name                value       where it came from".
void Row(std::ostream& out, const std::string& name, const std::string& value,
         const std::string& source = std::string()) {
  out << "  " << std::left << std::setw(20) << name;
  if (source.empty()) {
    out << value << '\n';
  } else {
    out << std::setw(12) << value << source << '\n';
  }
}

std::string Plural(int n, const char* word, const char* words = nullptr) {
  if (n == 1) return "1 " + std::string(word);
  return std::to_string(n) + " " + (words != nullptr ? words : std::string(word) + "s");
}

// The registry file, where there is one, line by line: what start-up passes
// over without a word (a line that is no Name=Value, a name the agent does
// not know, such as a misspelt one) and a number that does not read. Names
// compare without regard to letter case, as the registry's do.
void CheckRegistryFile(platform::FileSystem& files, const std::string& path, CheckEvents& events) {
  static const char* const kNames[] = {
      "InstallDir",      "AgentPort",      "SleepOnBoot",      "PayloadKey",  "AllowedServers",
      "TestFault",       "NetworkBackend", "SimulatedNetwork", "NetworkUser", "NetworkPasswordFile",
      "NetworkKerberos", "NetworkTimeout", "NetworkBridge",
  };
  static const char* const kNumbers[] = {"AgentPort", "SleepOnBoot", "NetworkTimeout"};
  std::vector<uint8_t> bytes;
  std::string reason;
  if (files.ReadFile(path, &bytes, &reason) != platform::FileReadResult::kOk) return;
  std::string text(bytes.begin(), bytes.end());
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string place = "Registry: " + LoadPlace(path, number) + ": ";
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      events.Problem(kEventWarning,
                     place + "expected Name=Value, found " + ShownToken(line) + ": passed over");
      continue;
    }
    std::string name = line.substr(first, eq - first);
    name.erase(name.find_last_not_of(" \t") + 1);
    const std::string value = line.substr(eq + 1);
    const char* known = nullptr;
    for (const char* n : kNames)
      if (SameWord(name, n)) known = n;
    if (known == nullptr) {
      events.Problem(kEventWarning,
                     place + "unknown value name " + ShownToken(name) + ": passed over");
      continue;
    }
    for (const char* n : kNumbers) {
      if (known != n) continue;
      size_t digits = value.find_first_not_of("0123456789");
      if (value.empty() || digits != std::string::npos) {
        events.Problem(kEventError, place + "expected a number after " + known + "=, found " +
                                        ShownToken(value));
      }
    }
  }
}

void PrintRegistry(std::ostream& out, platform::Registry& registry, const AgentSettings& settings,
                   Startup& startup) {
  std::string where = registry.Location();
  out << "Registry: "
      << (where.empty() ? std::string("HKEY_LOCAL_MACHINE\\") + kAgentRegistryKey : where) << '\n';
  Row(out, "InstallDir", startup.InstallDir());
  Row(out, "AgentPort", std::to_string(startup.AgentPort()));
  Row(out, "SleepOnBoot",
      settings.sleepOnBoot ? std::to_string(*settings.sleepOnBoot) : "not set: 0");
  // The key itself is a secret.
  Row(out, "PayloadKey",
      settings.payloadKey.empty()
          ? "not set: the default key"
          : "set (" + Plural(static_cast<int>(settings.payloadKey.size()), "character") + ")");
  Row(out, "AllowedServers",
      settings.allowedServers && !settings.allowedServers->empty() ? *settings.allowedServers
                                                                   : "not set: 127.0.0.0/8 only");
  const netapi::NetworkSettings& n = settings.network;
  const std::pair<const char*, std::string> network[] = {
      {"NetworkBackend", n.backend},
      {"SimulatedNetwork", n.simulatedNetwork},
      {"NetworkUser", n.user},
      {"NetworkPasswordFile", n.passwordFile},
      {"NetworkKerberos", n.kerberos ? "yes" : ""},
      {"NetworkTimeout", n.timeoutSeconds != 0 ? std::to_string(n.timeoutSeconds) : ""},
      {"NetworkBridge", n.bridge},
  };
  for (const auto& [name, value] : network)
    if (!value.empty()) Row(out, name, value);
}

void PrintConfig(std::ostream& out, const CAgentConfig& config, const std::string& path) {
  out << "config.conf: " << path << '\n';
  const CAgentConfig::Values& used = config.values();
  for (int key = 0; key < CAgentConfig::kKeyCount; ++key) {
    std::string value = CAgentConfig::ValueOf(used, key);
    std::string source = "default";
    if (config.KeyLine(key) != 0) {
      source = "line " + std::to_string(config.KeyLine(key));
      std::string written = CAgentConfig::ValueOf(config.FileValues(), key);
      if (written != value) source += " (" + written + " in the file, brought within bounds)";
    }
    // DOMInterval 0 kept for a domain list the file did not say to discover.
    if (key == 0 && !config.DOMIntervalFromFile() && used.domInterval == 0)
      source = "not read from the file: dcenums.txt is kept as the static list";
    Row(out, CAgentConfig::KeyName(key), value, source);
  }
}

void PrintDomainList(std::ostream& out, Agent& agent, Startup& startup, EventSink& events,
                     std::ostream& err) {
  const std::string path = startup.EtcPath("dcenums.txt");
  const CAgentConfig& config = agent.config;
  if (config.GetDOMInterval() != 0) {
    out << "dcenums.txt: " << path << ": not read: discovery every " << config.GetDOMInterval()
        << " s (" << (config.GetDOMMode() == 1 ? "trusted domains" : "the network browser")
        << ") writes it after each pass";
    if (agent.services.files.Stamp(path).exists)
      out << "; the first pass keeps the present one as dcenums.txt.bak when it changes it";
    out << '\n';
    return;
  }
  // The list as the discovery thread loads it, with a copy of the
  // configuration that polls nothing: no controller's thread starts.
  CAgentConfig listConfig;
  CAgentConfig::Values values = config.values();
  values.dcqInterval = 0;
  listConfig.SetForTest(values);
  AgentServices& s = agent.services;
  DomainServices services{listConfig, s.clock,          s.threads,
                          s.net,      s.files,          nullptr,
                          events,     agent.ignoreList, [](const char*, const char*) {},
                          err};
  CDomainsList list(services);
  bool loaded = LoadDomainListFile(list, path, events, SIZE_MAX);
  out << "dcenums.txt: " << path << ": read once (DOMInterval 0)";
  if (!loaded) {
    out << ": does not load, the agent runs without domains\n";
    return;
  }
  RecursiveMutexLock lock(&list.Lock());
  int controllers = 0, polled = 0;
  for (const auto& domain : list.Domains()) {
    for (const auto& c : domain->Controllers()) {
      ++controllers;
      polled += c->Monitor() ? 1 : 0;
    }
  }
  out << ": " << Plural(static_cast<int>(list.Domains().size()), "domain") << ", "
      << Plural(controllers, "controller") << ", " << polled << " polled"
      << (config.GetDCQInterval() == 0 && polled > 0 ? " (but DCQInterval is 0)" : "") << '\n';
  for (const auto& domain : list.Domains()) {
    std::string text;
    for (const auto& c : domain->Controllers())
      text += (text.empty() ? "" : ", ") + c->Name() + (c->Monitor() ? " (polled)" : "");
    Row(out, domain->Name(), text.empty() ? "no controller" : text);
  }
}

}  // namespace

int RunAgentCheck(platform::System& system, std::ostream& out, std::ostream& err) {
  CheckEvents events(err);
  const AgentSettings settings = ReadAgentSettings(*system.registry);
  netapi::BackendServices backend{*system.files, events, system.threads.get(),
                                  system.launcher.get(), system.names.get()};
  backend.startNothing = true;
  std::unique_ptr<platform::NetApi> net = netapi::MakeNetApi(settings.network, backend);
  AgentServices services = AgentServices::Of(system, events, *net);
  Agent agent(services);
  StatusReporter reporter(services.serviceControl, events);
  Startup startup(agent, settings, reporter);

  out << AgentVersion()
      << " --check: the settings start-up would use (nothing is written, started or logged)"
      << std::endl;
  const std::string registryFile = system.registry->Location();
  if (!registryFile.empty()) CheckRegistryFile(*system.files, registryFile, events);
  if (startup.ReadForCheck()) {
    PrintRegistry(out, *system.registry, settings, startup);
    PrintConfig(out, agent.config, startup.EtcPath("config.conf"));
    out << "ignore.txt: " << startup.EtcPath("ignore.txt") << ": "
        << Plural(agent.ignoreList.Count(), "entry", "entries") << '\n';
    PrintDomainList(out, agent, startup, events, err);
    const std::string mapping = startup.EtcPath("mapping.dat");
    out << "mapping.dat: " << mapping << ": ";
    if (!system.files->Stamp(mapping).exists) {
      out << "none yet: the agent starts with no logons (a first start)\n";
    } else if (agent.cacheLogon.Load(mapping)) {
      out << "loads\n";
    } else {
      out << "does not load\n";
      events.LogEvent(kEventError, "Unable to load cache logon (mapping.dat)");
    }
  }
  int errors = events.Errors();
  out << Plural(errors, "error") << ", " << Plural(events.Warnings(), "warning") << '\n';
  return errors > 0 ? kExitCheckFoundErrors : 0;
}

}  // namespace lumisto
