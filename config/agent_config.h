// The agent's tunable intervals and switches, read once at start-up from
// "config.conf", and the installation directory.
//
// File format: tokens as CTokenReader reads them, eight keyword and value
// pairs, written in this order (keywords compare case-sensitively):
//
//   DOMInterval <int>    seconds between discovery passes; 0: read
//                        dcenums.txt once, no discovery       [0 or >= 3600]
//   EXPInterval <int>    kept, no reader                      [0 or >= 1800]
//   MAPInterval <int>    seconds between saves of mapping.dat [30 .. 3600]
//   DCQInterval <int>    seconds before each session poll; 0: no polling
//                                                             [0 or 5 .. 90]
//   DOLIgnore   <bool>   TRUE: ignore sessions of names holding "$"
//   IPCLifetime <int>    lifetime of a computer address; 0: no address
//                        cache, no purge                      [0 or >= 3600]
//   MAPLifetime <int>    kept, no reader                      [0 or >= 1800]
//   DOMMode     <text>   "trusted": discover trusted domains; "browser" (or
//                        any other word): the network browser
//
// The value words TRUE, FALSE, trusted and browser are read in any letter
// case. Values out of bounds are brought to the nearest bound silently.
//
// The whole file is read, and each pair is taken wherever it stands. What
// the reader forgives, and says (LoadReport):
//   errors   a value that does not read (letters where a number is
//            expected; the pair keeps its value), a keyword at the end of the
//            file without its value, one of the first seven keywords missing
//            (it keeps its value), a file that cannot be opened or read;
//   warnings a keyword out of its order (read all the same), a keyword given
//            again (the first value stays), an unknown keyword (passed over
//            with the token after it, unless that token is a keyword; a
//            keyword that differs only in letter case is named), a DOLIgnore
//            other than TRUE or FALSE (false), a DOMMode other than trusted or
//            browser (the browser).
// A file written in the fixed order with every pair loads as it always did.
// DOMMode may be left out (the browser), without a message.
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
#include "config/load_report.h"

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

  // How many keywords there are, and each one's name ("DOMInterval"), in
  // the order files are written in.
  static constexpr int kKeyCount = 8;
  static const char* KeyName(int key);

  // Reads `path`; true when nothing in it is an error (every one of the
  // seven pairs DOMInterval to MAPLifetime read). An empty path, or one that
  // cannot be opened, changes nothing. Every problem goes to `report`, when
  // given.
  bool Load(const std::string& path, LoadReport* report = nullptr);

  // The line of the file each keyword's value was taken from (indexes of
  // KeyName), 0 when the last Load did not take it from the file.
  int KeyLine(int key) const { return keyLines_[key]; }
  // The values as the file wrote them, before the bounds (valid where
  // KeyLine is not 0).
  const Values& FileValues() const { return fileValues_; }
  bool DOMIntervalFromFile() const { return keyLines_[0] != 0; }
  // Keyword `key`'s value in `values` as the file writes it ("600", "TRUE",
  // "trusted").
  static std::string ValueOf(const Values& values, int key);

  // Start-up: DOMInterval 0 whatever was loaded (a domain list the file did
  // not say to discover). Call it before any thread reads the values.
  void KeepStaticList();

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

  // Every value at once, as given (no bounds): tests of other subsystems
  // use intervals the file would not allow, and --check a copy that starts
  // no polling. Call it before any thread that reads the values starts.
  void SetForTest(const Values& values) { values_ = values; }
  const Values& values() const { return values_; }

 private:
  // Brings the loaded values within their bounds.
  void Bound();

  mutable Mutex mu_;  // serialises loading; guards installDir_
  // Written under mu_ by Load before any reader's thread starts; read
  // without it.
  Values values_;
  Values fileValues_;
  int keyLines_[kKeyCount] = {};
  std::string installDir_ GUARDED_BY(mu_);
};

}  // namespace lumisto
