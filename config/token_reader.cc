#include "config/token_reader.h"

#include <cstring>
#include <limits>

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
    tokens_.emplace_back(start, stop);
    while (p < end && IsBlank(*p)) ++p;
  }
}

bool CTokenReader::Refill() {
  char line[kMaxLine];
  while (!ended_) {
    size_t n = file_.ReadLine(line, kMaxLine);
    // Meeting the end of the file while reading a line ends the input, so a
    // last line without its line feed is never tokenized.
    if (!file_.IsOpen() || file_.AtEnd() || file_.Failed() || n == 0) {
      ended_ = true;
      break;
    }
    if (line[n - 1] == '\n') {
      --n;
    } else {
      file_.SkipLine();  // longer than kMaxLine: only its head is used
    }
    const void* nul = std::memchr(line, '\0', n);
    if (nul != nullptr) n = static_cast<size_t>(static_cast<const char*>(nul) - line);
    Tokenize(line, n);
    if (!tokens_.empty()) return true;
  }
  return false;
}

int CTokenReader::PeekToken(char* buffer) {
  if (tokens_.empty() && !Refill()) {
    if (buffer != nullptr) buffer[0] = '\0';
    return -1;
  }
  const std::string& token = tokens_.front();
  if (buffer != nullptr) std::memcpy(buffer, token.c_str(), token.size() + 1);
  return static_cast<int>(token.size());
}

bool CTokenReader::MatchToken(const char* keyword) {
  if (PeekToken() < 0) return false;
  bool matches = keyword != nullptr && tokens_.front() == keyword;
  tokens_.pop_front();
  return matches;
}

bool CTokenReader::ReadInt(const char* keyword, int32_t* value) {
  if (!MatchToken(keyword) || PeekToken() < 0) return false;
  int32_t read = 0;
  if (!ParseDecimalInt(tokens_.front().c_str(), &read)) return false;
  *value = read;
  tokens_.pop_front();
  return true;
}

bool CTokenReader::ReadBool(const char* keyword, bool* value) {
  if (!MatchToken(keyword) || PeekToken() < 0) return false;
  *value = tokens_.front() == "TRUE";
  tokens_.pop_front();
  return true;
}

bool CTokenReader::ReadString(const char* keyword, std::optional<std::string>* value) {
  value->reset();
  if (!MatchToken(keyword) || PeekToken() < 0) return false;
  *value = std::move(tokens_.front());
  tokens_.pop_front();
  return true;
}

}  // namespace lumisto
