#include "config/ignore_list.h"

#include <algorithm>

#include "platform/text_file.h"

namespace lumisto {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

bool CIgnoreList::Load(const std::string& path, LoadReport* report) {
  LoadReport own;
  LoadReport& r = report != nullptr ? *report : own;
  const int errorsBefore = r.Errors();
  platform::TextFile file;
  if (!file.Open(path)) {
    r.Error(0, "cannot be opened: " + file.Reason());
    return false;
  }
  constexpr size_t kPiece = 4096;
  char piece[kPiece];
  std::string line;
  for (int number = 1;; ++number) {
    // A line is read in pieces and put together, up to kMaxLine characters.
    line.clear();
    bool ended = false;
    for (;;) {
      size_t n = file.ReadLine(piece, kPiece);
      if (line.size() < kMaxLine) line.append(piece, std::min(n, kMaxLine - line.size()));
      if (n > 0 && piece[n - 1] == '\n') break;
      if (n == 0 || file.AtEnd() || file.Failed()) {
        ended = true;
        break;
      }
    }
    // A read the system refused ends the loading; it would never reach the
    // end of the file.
    if (file.Failed()) {
      r.Error(number, "the file could not be read to its end: " + file.Reason());
      return false;
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    bool passedOver = first == line.size() || line[first] == '#';
    if (!passedOver) {
      std::string problem = AddLine(line.substr(0, line.find('\0')));
      if (!problem.empty()) r.Error(number, problem);
    }
    if (ended) break;
  }
  return r.Errors() == errorsBefore;
}

std::string CIgnoreList::AddLine(const std::string& line) {
  size_t open = line.find('[');
  if (open == std::string::npos) {
    std::string shown = line.substr(0, line.find_last_not_of(" \t\r") + 1);
    return "expected a name in square brackets, found " + ShownToken(shown);
  }
  size_t close = line.find(']', open + 1);
  if (close == std::string::npos) {
    return "expected ] to close the name " + ShownToken(line.substr(open + 1)) +
           ", found the end of the line";
  }
  std::string first = line.substr(open + 1, close - open - 1);

  size_t secondOpen = line.find('[', close + 1);
  if (secondOpen == std::string::npos) {
    return Add(first.c_str()) ? "" : "not added: out of memory";
  }
  size_t secondClose = line.find(']', secondOpen + 1);
  if (secondClose == std::string::npos) {
    return "expected ] to close the computer name " + ShownToken(line.substr(secondOpen + 1)) +
           ", found the end of the line";
  }
  std::string second = line.substr(secondOpen + 1, secondClose - secondOpen - 1);
  return Add(first.c_str(), second.c_str()) ? "" : "not added: out of memory";
}

bool CIgnoreList::Add(const char* first, const char* second) {
  if (first == nullptr) return false;
  MutexLock lock(&mu_);
  CRecordSet& set = second != nullptr ? pairs_ : users_;
  int before = set.Count();
  if (second != nullptr) {
    set.Insert({first, second});
  } else {
    set.Insert({first});
  }
  return set.Count() > before;
}

int CIgnoreList::Count() {
  MutexLock lock(&mu_);
  return pairs_.Count() + users_.Count();
}

bool CIgnoreList::Contains(const char* user, const char* computer) {
  MutexLock lock(&mu_);
  return pairs_.Find({user, computer}) >= 0 || users_.Find({user}) >= 0;
}

}  // namespace lumisto
