#include "config/agent_config.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "config/token_reader.h"

namespace lumisto {

namespace {

// Raises a value below `low` to `low`; with `zeroAllowed`, 0 (switched off)
// stays 0.
void RaiseTo(int32_t* value, int32_t low, bool zeroAllowed) {
  if (*value < low && !(zeroAllowed && *value == 0)) *value = low;
}

void LowerTo(int32_t* value, int32_t high) {
  if (*value > high) *value = high;
}

}  // namespace

bool CAgentConfig::Load(const std::string& path) {
  if (path.empty()) return false;
  MutexLock lock(&mu_);
  CTokenReader reader;
  if (!reader.Open(path)) return false;

  // The pairs stand in a fixed order; the first that does not read ends the
  // chain and leaves itself and the rest as they were.
  bool complete = reader.ReadInt("DOMInterval", &values_.domInterval) &&
                  reader.ReadInt("EXPInterval", &values_.expInterval) &&
                  reader.ReadInt("MAPInterval", &values_.mapInterval) &&
                  reader.ReadInt("DCQInterval", &values_.dcqInterval) &&
                  reader.ReadBool("DOLIgnore", &values_.dolIgnore) &&
                  reader.ReadInt("IPCLifetime", &values_.ipcLifetime) &&
                  reader.ReadInt("MAPLifetime", &values_.mapLifetime);

  // DOMMode is read from wherever the chain stopped.
  std::optional<std::string> mode;
  values_.domMode = (reader.ReadString("DOMMode", &mode) && *mode == "trusted") ? 1 : 0;

  Bound();
  return complete;
}

void CAgentConfig::Bound() {
  RaiseTo(&values_.domInterval, 3600, true);
  RaiseTo(&values_.expInterval, 1800, true);
  RaiseTo(&values_.mapInterval, 30, false);
  LowerTo(&values_.mapInterval, 3600);
  RaiseTo(&values_.dcqInterval, 5, true);
  LowerTo(&values_.dcqInterval, 90);
  RaiseTo(&values_.ipcLifetime, 3600, true);
  RaiseTo(&values_.mapLifetime, 1800, true);
}

void CAgentConfig::SetInstallDir(const std::string& dir) {
  // The directory is a C text: it ends at its first NUL.
  size_t length = std::min({dir.find('\0'), dir.size(), kMaxInstallDir});
  MutexLock lock(&mu_);
  installDir_.assign(dir.c_str(), length);
}

size_t CAgentConfig::GetInstallDir(char* buffer, size_t size) const {
  MutexLock lock(&mu_);
  if (buffer != nullptr && size > 0) {
    size_t n = installDir_.size() < size - 1 ? installDir_.size() : size - 1;
    std::memcpy(buffer, installDir_.data(), n);
    buffer[n] = '\0';
    buffer[size - 1] = '\0';
  }
  return installDir_.size() + 1;
}

std::string CAgentConfig::InstallDir() const {
  MutexLock lock(&mu_);
  return installDir_;
}

}  // namespace lumisto
