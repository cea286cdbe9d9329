#include "config/token_reader.h"

#include <cstring>
#include <limits>

#include "config/load_report.h"

namespace lumisto {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// White space as formatted input skips it before a number.
bool IsInputSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool ParseDecimalInt(const char* text, int32_t* value) {
  const char* p = text;
  while (IsInputSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (*p < '0' || *p > '9') return false;
  // Held at the limits rather than wrapped: a huge interval stays huge.
  const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                 : int64_t{std::numeric_limits<int32_t>::max()};
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) magnitude = limit;
  }
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

bool CTokenReader::Open(const std::string& path) {
  tokens_.clear();
  line_ = 0;
  ended_ = false;
  return file_.Open(path);
}

void CTokenReader::Tokenize(const char* text, size_t length) {
  const char* comment = static_cast<const char*>(std::memchr(text, '#', length));
  const char* end = comment != nullptr ? comment : text + length;
  const char* p = text;
  while (p < end && IsBlank(*p)) ++p;
  while (p < end) {
    const char* start;
    const char* stop;
    if (*p == '"') {
      start = p + 1;
      stop = start;
      while (stop < end && *stop != '"') ++stop;
      p = stop < end ? stop + 1 : end;  // past the closing quote
    } else {
      start = p;
      stop = p;
      while (stop < end && !IsBlank(*stop)) ++stop;
      p = stop < end ? stop + 1 : end;  // past the blank that ended it
    }
    tokens_.push_back({std::string(start, stop), line_});
    while (p < end && IsBlank(*p)) ++p;
  }
}

bool CTokenReader::Refill() {
  char line[kMaxLine];
  while (!ended_) {
    size_t n = file_.ReadLine(line, kMaxLine);
    // A read the system refused ends the input; so does the end of the file
    // once its last line, with or without a line feed, has been read.
    if (!file_.IsOpen() || file_.Failed() || n == 0) {
      ended_ = true;
      break;
    }
    ++line_;
    if (line[n - 1] == '\n') {
      --n;
    } else if (!file_.AtEnd()) {
      file_.SkipLine();  // longer than kMaxLine: only its head is used
    }
    const char* text = line;
    if (line_ == 1 && n >= 3 && std::memcmp(line, "\xEF\xBB\xBF", 3) == 0) {
      text += 3;  // a byte-order mark
      n -= 3;
    }
    const void* nul = std::memchr(text, '\0', n);
    if (nul != nullptr) n = static_cast<size_t>(static_cast<const char*>(nul) - text);
    Tokenize(text, n);
    if (!tokens_.empty()) return true;
  }
  return false;
}

const CTokenReader::Token* CTokenReader::Peek() {
  if (tokens_.empty() && !Refill()) return nullptr;
  return &tokens_.front();
}

int CTokenReader::PeekToken(char* buffer) {
  const Token* next = Peek();
  if (next == nullptr) {
    if (buffer != nullptr) buffer[0] = '\0';
    return -1;
  }
  const std::string& token = next->text;
  if (buffer != nullptr) std::memcpy(buffer, token.c_str(), token.size() + 1);
  return static_cast<int>(token.size());
}

bool CTokenReader::MatchToken(const char* keyword) {
  if (PeekToken() < 0) return false;
  bool matches = keyword != nullptr && tokens_.front().text == keyword;
  tokens_.pop_front();
  return matches;
}

bool CTokenReader::ReadInt(const char* keyword, int32_t* value) {
  if (!MatchToken(keyword) || PeekToken() < 0) return false;
  int32_t read = 0;
  if (!ParseDecimalInt(tokens_.front().text.c_str(), &read)) return false;
  *value = read;
  tokens_.pop_front();
  return true;
}

bool CTokenReader::ReadBool(const char* keyword, bool* value) {
  if (!MatchToken(keyword) || PeekToken() < 0) return false;
  *value = SameWord(tokens_.front().text, "TRUE");
  tokens_.pop_front();
  return true;
}

bool CTokenReader::ReadString(const char* keyword, std::optional<std::string>* value) {
  value->reset();
  if (!MatchToken(keyword) || PeekToken() < 0) return false;
  *value = std::move(tokens_.front().text);
  tokens_.pop_front();
  return true;
}

}  // namespace lumisto
