#include "config/ignore_list.h"

#include "platform/text_file.h"

namespace lumisto {

bool CIgnoreList::Load(const std::string& path) {
  platform::TextFile file;
  if (!file.Open(path)) return false;
  char piece[kMaxPiece];
  for (;;) {
    size_t n = file.ReadLine(piece, kMaxPiece);
    // A read the system refused ends the loading; it would never reach the
    // end of the file.
    if (file.Failed()) return false;
    bool lineEndOnly = n == 1 && piece[0] == '\n';
    if (n > 0 && piece[0] != '#' && !lineEndOnly) {
      std::string line(piece, n);
      if (line.back() == '\n') line.pop_back();
      if (!AddLine(line.substr(0, line.find('\0')))) return false;
    }
    if (file.AtEnd()) return true;
  }
}

bool CIgnoreList::AddLine(const std::string& line) {
  size_t open = line.find('[');
  if (open == std::string::npos) return false;
  size_t close = line.find(']', open + 1);
  if (close == std::string::npos) return false;
  std::string first = line.substr(open + 1, close - open - 1);

  size_t secondOpen = line.find('[', close + 1);
  if (secondOpen == std::string::npos) return Add(first.c_str());
  size_t secondClose = line.find(']', secondOpen + 1);
  if (secondClose == std::string::npos) return false;
  std::string second = line.substr(secondOpen + 1, secondClose - secondOpen - 1);
  return Add(first.c_str(), second.c_str());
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

bool CIgnoreList::Contains(const char* user, const char* computer) {
  MutexLock lock(&mu_);
  return pairs_.Find({user, computer}) >= 0 || users_.Find({user}) >= 0;
}

}  // namespace lumisto
