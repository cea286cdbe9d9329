// Reads arbitrary bytes as a token file and compares every token with a
// straightforward model of the lexical rules; then drives the typed reads.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config/token_reader.h"
#include "fuzz/fuzz_file.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void TokenizeLine(std::string line, std::vector<std::string>* tokens) {
  line = line.substr(0, line.find('\0'));
  line = line.substr(0, line.find('#'));
  size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
    } else if (line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string::npos) close = line.size();
      tokens->push_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      size_t j = i;
      while (j < line.size() && !IsBlank(line[j])) ++j;
      tokens->push_back(line.substr(i, j - i));
      i = j;
    }
  }
}

std::vector<std::string> ModelTokens(const std::string& text) {
  std::vector<std::string> tokens;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t run = (lf == std::string::npos ? text.size() : lf) - pos;
    if (run >= 1024) {  // the head of a long line, even the last one
      TokenizeLine(text.substr(pos, 1024), &tokens);
      pos = lf == std::string::npos ? text.size() : lf + 1;
    } else if (lf == std::string::npos) {
      break;  // a last line without its line feed
    } else {
      TokenizeLine(text.substr(pos, run), &tokens);
      pos = lf + 1;
    }
  }
  return tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using lumisto::CTokenReader;
  std::string path = lumisto::fuzzing::WriteFuzzFile("token_reader", data, size);
  std::vector<std::string> expected = ModelTokens(lumisto::fuzzing::TextMode(data, size));

  CTokenReader reader;
  if (!reader.Open(path)) __builtin_trap();
  std::vector<char> buffer(1100);
  size_t index = 0;
  for (int n; (n = reader.PeekToken()) >= 0; ++index) {
    if (n > 1024 || reader.PeekToken(buffer.data()) != n) __builtin_trap();
    if (std::strlen(buffer.data()) != static_cast<size_t>(n)) __builtin_trap();
    if (index >= expected.size() || expected[index] != buffer.data()) __builtin_trap();
    if (reader.MatchToken(buffer.data()) != true) __builtin_trap();
  }
  if (index != expected.size()) __builtin_trap();
  if (reader.PeekToken(buffer.data()) != -1 || buffer[0] != '\0') __builtin_trap();

  // The typed reads, each keyword taken from the model's next token so that
  // they match as often as not.
  if (!reader.Open(path)) __builtin_trap();
  size_t at = 0;
  for (size_t step = 0; step < expected.size() + 2; ++step) {
    const char* keyword = at < expected.size() ? expected[at].c_str() : "x";
    int32_t i = 77;
    bool b = false;
    std::optional<std::string> s;
    switch (step % 3) {
      case 0:
        if (reader.ReadInt(keyword, &i)) {
          at += 2;
        } else if (at < expected.size()) {
          at += 1;  // the keyword was consumed, the value was not
          if (i != 77) __builtin_trap();
        }
        break;
      case 1:
        if (reader.ReadBool(keyword, &b)) {
          if (b != (expected[at + 1] == "TRUE")) __builtin_trap();
          at += 2;
        } else if (at < expected.size()) {
          at += 1;
        }
        break;
      case 2:
        if (reader.ReadString(keyword, &s)) {
          if (!s || *s != expected[at + 1]) __builtin_trap();
          at += 2;
        } else {
          if (s) __builtin_trap();
          if (at < expected.size()) at += 1;
        }
        break;
    }
    at = std::min(at, expected.size());
    char next[1100];
    int n = reader.PeekToken(next);
    if ((at < expected.size()) != (n >= 0)) __builtin_trap();
    if (n >= 0 && expected[at] != next) __builtin_trap();
  }
  return 0;
}
