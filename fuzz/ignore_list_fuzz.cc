// Loads arbitrary bytes as ignore.txt and checks the answer and every entry
// against a straightforward model of the file format.
#include <string>
#include <utility>
#include <vector>

#include "config/ignore_list.h"
#include "fuzz/fuzz_file.h"

namespace {

struct Model {
  bool loads = true;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> users;
};

// Each piece of at most 1023 characters, up to and including a line feed.
Model ModelOf(const std::string& text) {
  Model m;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string::npos ? text.size() : lf + 1;
    if (end - pos > 1023) end = pos + 1023;
    std::string piece = text.substr(pos, end - pos);
    pos = end;
    if (piece[0] == '#' || piece == "\n") continue;
    if (piece.back() == '\n') piece.pop_back();
    piece = piece.substr(0, piece.find('\0'));
    size_t open = piece.find('[');
    size_t close = open == std::string::npos ? open : piece.find(']', open + 1);
    if (close == std::string::npos) return m.loads = false, m;
    std::string first = piece.substr(open + 1, close - open - 1);
    size_t open2 = piece.find('[', close + 1);
    if (open2 == std::string::npos) {
      m.users.push_back(first);
      continue;
    }
    size_t close2 = piece.find(']', open2 + 1);
    if (close2 == std::string::npos) return m.loads = false, m;
    m.pairs.emplace_back(first, piece.substr(open2 + 1, close2 - open2 - 1));
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = lumisto::fuzzing::WriteFuzzFile("ignore_list", data, size);
  Model model = ModelOf(lumisto::fuzzing::TextMode(data, size));

  lumisto::CIgnoreList list;
  if (list.Load(path) != model.loads) __builtin_trap();
  for (const auto& [user, computer] : model.pairs) {
    if (!list.Contains(user.c_str(), computer.c_str())) __builtin_trap();
  }
  for (const auto& user : model.users) {
    if (!list.Contains(user.c_str(), "any computer")) __builtin_trap();
  }
  if (model.pairs.empty() && model.users.empty() && list.Contains("", "")) __builtin_trap();
  return 0;
}
