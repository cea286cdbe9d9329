// What loading one of the agent's files found wrong, line by line: the
// errors (the file, or part of it, did not load as written) and the
// warnings (it loaded, but not as the administrator may think).
//
// The readers of config.conf, ignore.txt and dcenums.txt fill one as they
// read; start-up writes each problem as an event (LogLoadReport), and
// `Lumisto --check` prints them all. A problem's text says what was
// expected and what was found ("expected a number after MAPInterval, found
// abc"); the place (file and line) is added when it is written.
//
// One owner, one thread; no lock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/event_sink.h"

namespace lumisto {

struct LoadProblem {
  enum class Severity { kError, kWarning };
  Severity severity = Severity::kError;
  // The line the problem stands on, from 1; 0 when it concerns the file as a
  // whole (it cannot be opened, a key is missing).
  int line = 0;
  std::string text;
};

class LoadReport {
 public:
  void Error(int line, std::string text);
  void Warning(int line, std::string text);

  const std::vector<LoadProblem>& Problems() const { return problems_; }
  bool HasErrors() const { return errors_ > 0; }
  int Errors() const { return errors_; }
  int Warnings() const { return static_cast<int>(problems_.size()) - errors_; }

 private:
  std::vector<LoadProblem> problems_;
  int errors_ = 0;
};

// "PATH:LINE", or "PATH" for a problem of the whole file.
std::string LoadPlace(const std::string& path, int line);

// The event texts of one file's problems: formats of a place (LoadPlace)
// and a problem's text.
struct LoadMessages {
  const char* errorFormat;
  const char* warningFormat;
};
extern const LoadMessages kConfigMessages;      // config.conf
extern const LoadMessages kIgnoreListMessages;  // ignore.txt
extern const LoadMessages kDomainListMessages;  // dcenums.txt

// At most this many problems of one file become events; the rest are
// counted in one more event (--check prints them all).
inline constexpr size_t kMaxLoadEvents = 20;

// Writes each problem of `report` as an event (errors as errors, warnings
// as warnings), at most `limit` of them, then one that counts the rest (an
// error when an error is among them).
void LogLoadReport(EventSink& events, const LoadMessages& messages, const std::string& path,
                   const LoadReport& report, size_t limit = kMaxLoadEvents);

// A token as a message shows it: between double quotes, at most 40 of its
// characters ("..." after them when it is longer).
std::string ShownToken(const std::string& token);

// Whether `text` equals `word` with ASCII letters compared without regard to
// letter case (the value words TRUE, FALSE, trusted, browser).
bool SameWord(const std::string& text, const char* word);

}  // namespace lumisto
