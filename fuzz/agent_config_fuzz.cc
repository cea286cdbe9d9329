// Loads arbitrary bytes as config.conf: whatever the file holds, the values
// stay within their bounds and a second load of the same file agrees.
#include "config/agent_config.h"
#include "fuzz/fuzz_file.h"

namespace {

bool ZeroOrAtLeast(int32_t v, int32_t low) { return v == 0 || v >= low; }

bool WithinBounds(const lumisto::CAgentConfig& c) {
  return ZeroOrAtLeast(c.GetDOMInterval(), 3600) && ZeroOrAtLeast(c.GetEXPInterval(), 1800) &&
         c.GetMAPInterval() >= 30 && c.GetMAPInterval() <= 3600 &&
         ZeroOrAtLeast(c.GetDCQInterval(), 5) && c.GetDCQInterval() <= 90 &&
         ZeroOrAtLeast(c.GetIPCLifetime(), 3600) && ZeroOrAtLeast(c.GetMAPLifetime(), 1800) &&
         (c.GetDOMMode() == 0 || c.GetDOMMode() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = lumisto::fuzzing::WriteFuzzFile("agent_config", data, size);
  lumisto::CAgentConfig first;
  bool loaded = first.Load(path);
  if (!WithinBounds(first)) __builtin_trap();

  // Loading again over the loaded values gives the same answer and values.
  lumisto::CAgentConfig second;
  if (second.Load(path) != loaded) __builtin_trap();
  const auto& a = first.values();
  const auto& b = second.values();
  if (a.domInterval != b.domInterval || a.expInterval != b.expInterval ||
      a.mapInterval != b.mapInterval || a.dcqInterval != b.dcqInterval ||
      a.dolIgnore != b.dolIgnore || a.ipcLifetime != b.ipcLifetime ||
      a.mapLifetime != b.mapLifetime || a.domMode != b.domMode) {
    __builtin_trap();
  }
  char dir[8];
  first.SetInstallDir(std::string(reinterpret_cast<const char*>(data), size));
  if (first.GetInstallDir(dir, sizeof dir) > 1024) __builtin_trap();
  return 0;
}
