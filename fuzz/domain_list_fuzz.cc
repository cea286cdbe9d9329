// Reads arbitrary bytes as a domain list file. Whatever loads is saved and
// loaded again: a list whose names the layout can carry (not empty, no
// double quote, no "#", no control character) must come back the same, and
// save to the same bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "base/event_sink.h"
#include "config/agent_config.h"
#include "config/ignore_list.h"
#include "domains/domains_list.h"
#include "fuzz/fuzz_file.h"
#include "netapi/no_network.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/fakes/real_system.h"

namespace {

using namespace lumisto;

class NullSink : public EventSink {
 public:
  void LogEvent(lumisto::EventType, const std::string&) override {}
};

bool Carried(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == '"' || c == '#' || c == 0x7F) return false;
  return true;
}

// "CORP:DC1+,DC2-;LAB:" and whether every name can be carried.
std::string Summary(CDomainsList& list, bool* carried) {
  RecursiveMutexLock lock(&list.Lock());
  std::string s;
  *carried = true;
  for (const auto& d : list.Domains()) {
    *carried = *carried && Carried(d->Name());
    s += d->Name() + ":";
    for (const auto& c : d->Controllers()) {
      *carried = *carried && Carried(c->Name());
      s += c->Name() + (c->Monitor() ? "+" : "-") + ",";
    }
    s += ";";
  }
  return s;
}

std::string ReadBack(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CAgentConfig config;
  static bool configured = [] {
    CAgentConfig::Values v;
    v.dcqInterval = 0;  // no polling threads
    config.SetForTest(v);
    return true;
  }();
  (void)configured;
  static CIgnoreList ignore;
  static platform::Clock& clock = *testing::RealSystem().clock;
  static platform::ThreadStarter& threads = *testing::RealSystem().threads;
  static NullSink events;
  static netapi::NoNetApi net;
  static std::ostringstream err;
  static DomainServices services{config,
                                 clock,
                                 threads,
                                 net,
                                 *testing::RealSystem().files,
                                 nullptr,
                                 events,
                                 ignore,
                                 [](const char*, const char*) {},
                                 err};

  const std::string input = fuzzing::WriteFuzzFile("domain_list", data, size);
  const std::string saved = input + ".saved";
  CDomainsList list(services);
  if (!list.Load(input)) return 0;
  bool carried;
  const std::string before = Summary(list, &carried);
  if (!list.Save(saved) || !carried) return 0;
  CDomainsList again(services);
  if (!again.Load(saved)) __builtin_trap();
  if (Summary(again, &carried) != before) __builtin_trap();
  const std::string text = ReadBack(saved);
  if (!again.Save(saved) || ReadBack(saved) != text) __builtin_trap();
  return 0;
}
