// The agent's tunable intervals and switches, read once at start-up from
// "config.conf", and the installation directory.
//
// File format: tokens as CTokenReader reads them, eight keyword and value
// pairs in this fixed order (keywords compare case-sensitively):
//
//   DOMInterval <int>    seconds between discovery passes; 0: read
//                        dcenums.txt once, no discovery       [0 or >= 3600]
//   EXPInterval <int>    kept, no reader                      [0 or >= 1800]
//   MAPInterval <int>    seconds between saves of mapping.dat [30 .. 3600]
//   DCQInterval <int>    seconds before each session poll; 0: no polling
//                                                             [0 or 5 .. 90]
//   DOLIgnore   <bool>   "TRUE": ignore sessions of names holding "$"
//   IPCLifetime <int>    lifetime of a computer address; 0: no address
//                        cache, no purge                      [0 or >= 3600]
//   MAPLifetime <int>    kept, no reader                      [0 or >= 1800]
//   DOMMode     <text>   "trusted": discover trusted domains
//
// A missing or misplaced keyword, or a value that does not read, ends the
// reading of the first seven pairs: the pairs before it take effect, the rest
// keep their values, and Load answers false. DOMMode is then still compared
// with the token where the reader stands. Values out of bounds are brought
// to the nearest bound silently. Nothing after the DOMMode pair is read.
//
// One process-wide instance (Agent::config). Load, SetInstallDir and
// GetInstallDir hold mu_. The values are written by start-up before any
// worker thread starts and read afterwards without the lock; the getters
// never block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/mutex.h"

namespace lumisto {

class CAgentConfig {
 public:
  static constexpr size_t kMaxInstallDir = 1023;

  // The values, with their defaults before anything is loaded.
  struct Values {
    int32_t domInterval = 86400;
    int32_t expInterval = 86400;
    int32_t mapInterval = 600;
    int32_t dcqInterval = 10;
    bool dolIgnore = true;
    int32_t ipcLifetime = 86400;
    int32_t mapLifetime = 0;
    int domMode = 0;  // 1: trusted-domain discovery
  };

  // Reads `path`; true only when the seven pairs DOMInterval to MAPLifetime
  // all read. An empty path, or one that cannot be opened, changes nothing.
  bool Load(const std::string& path);

  // Keeps at most the first 1023 bytes of `dir`.
  void SetInstallDir(const std::string& dir);
  // Returns the installation directory's length + 1. With `buffer`, copies at
  // most size - 1 bytes of it and ends the buffer with a NUL.
  size_t GetInstallDir(char* buffer, size_t size) const;
  std::string InstallDir() const;

  int32_t GetDOMInterval() const { return values_.domInterval; }
  int32_t GetEXPInterval() const { return values_.expInterval; }
  int32_t GetMAPInterval() const { return values_.mapInterval; }
  int32_t GetDCQInterval() const { return values_.dcqInterval; }
  bool GetDOLIgnore() const { return values_.dolIgnore; }
  int32_t GetIPCLifetime() const { return values_.ipcLifetime; }
  int32_t GetMAPLifetime() const { return values_.mapLifetime; }
  int GetDOMMode() const { return values_.domMode; }

  // Tests of other subsystems: every value at once, as given (no bounds, so
  // that a test may use intervals the file would not allow). Call it before
  // any thread that reads the values starts.
  void SetForTest(const Values& values) { values_ = values; }
  const Values& values() const { return values_; }

 private:
  // Brings the loaded values within their bounds.
  void Bound();

  mutable Mutex mu_;  // serialises loading; guards installDir_
  // Written under mu_ by Load before any reader's thread starts; read
  // without it.
  Values values_;
  std::string installDir_ GUARDED_BY(mu_);
};

}  // namespace lumisto
