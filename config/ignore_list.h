// The user and client computer names whose network sessions the agent never
// records, read once at start-up from "ignore.txt".
//
// File format, read line by line in text mode:
//
//   # comment              a line whose first non-blank character is "#"
//   [alice][WS1]           alice's sessions from WS1
//   [svc-backup]           svc-backup's sessions from every computer
//
//   - A line of nothing but blanks (space, tab, carriage return) is passed
//     over, and so is a UTF-8 byte-order mark at the start of the file.
//   - Any other line must hold a name in square brackets: the first name is
//     the text between the line's first "[" and the first "]" after it; text
//     before that "[" is ignored. If another "[" follows, the second name is
//     the text between it and the next "]"; text between and after the pairs
//     is ignored.
//   - Names are bytes as written: blanks belong to them, letter case counts,
//     a name may be empty and cannot hold "]". A NUL byte ends the text of
//     its line.
//   - A line is read whole up to kMaxLine characters; the rest of a longer
//     line is passed over. A last line without a line feed is loaded.
//   - A line without "[", or without the "]" that closes a bracket, is an
//     error (LoadReport, with its line): it adds nothing, and the lines
//     after it are read.
//
// A one-name entry ignores that user on every computer. Names longer than the
// record set's 255-byte keys are compared on their first 255 key bytes.
//
// One process-wide instance (Agent::ignoreList). mu_ guards both sets; Add
// and Contains take it, so session polling threads may ask at the same time.
#pragma once

#include <string>

#include "base/mutex.h"
#include "cache/record_set.h"
#include "config/load_report.h"

namespace lumisto {

class CIgnoreList {
 public:
  static constexpr size_t kMaxLine = 65536;

  // Adds the entries of `path` to the list (it is not emptied first). False
  // when the file cannot be opened or read, or a line breaks the format (the
  // other lines are loaded). Every problem goes to `report`, when given.
  bool Load(const std::string& path, LoadReport* report = nullptr);
  // The entries loaded or added so far.
  int Count();
  // Adds an entry: `first` alone ignores that user everywhere; with `second`,
  // that user from that computer. False when `first` is absent or memory ran
  // out.
  bool Add(const char* first, const char* second = nullptr);
  // Whether sessions of `user` from `computer` are ignored: a two-name entry
  // with exactly these names, byte for byte, or a one-name entry for `user`.
  bool Contains(const char* user, const char* computer);

 private:
  // One line of the file, without its line feed: adds its entry. Empty when
  // it did, otherwise what is wrong with it.
  std::string AddLine(const std::string& line);

  Mutex mu_;
  CRecordSet pairs_ GUARDED_BY(mu_);  // (user, computer)
  CRecordSet users_ GUARDED_BY(mu_);  // (user), every computer
};

}  // namespace lumisto
