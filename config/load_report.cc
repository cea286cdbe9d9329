#include "config/load_report.h"

#include "base/format.h"

namespace lumisto {

const LoadMessages kConfigMessages = {
    .errorFormat = "Error loading config.conf: %s: %s",
    .warningFormat = "Warning loading config.conf: %s: %s",
};
const LoadMessages kIgnoreListMessages = {
    .errorFormat = "Error loading ignore.txt: %s: %s",
    .warningFormat = "Warning loading ignore.txt: %s: %s",
};
// The domain list's error keeps the text discovery always wrote, so that
// the place follows "DomainDiscovery: Error loading file".
const LoadMessages kDomainListMessages = {
    .errorFormat = "DomainDiscovery: Error loading file %s: %s",
    .warningFormat = "DomainDiscovery: Warning loading file %s: %s",
};

void LoadReport::Error(int line, std::string text) {
  problems_.push_back({LoadProblem::Severity::kError, line, std::move(text)});
  ++errors_;
}

void LoadReport::Warning(int line, std::string text) {
  problems_.push_back({LoadProblem::Severity::kWarning, line, std::move(text)});
}

std::string LoadPlace(const std::string& path, int line) {
  return line > 0 ? path + ":" + std::to_string(line) : path;
}

void LogLoadReport(EventSink& events, const LoadMessages& messages, const std::string& path,
                   const LoadReport& report, size_t limit) {
  const std::vector<LoadProblem>& problems = report.Problems();
  size_t restErrors = 0;
  for (size_t i = 0; i < problems.size(); ++i) {
    const LoadProblem& p = problems[i];
    bool isError = p.severity == LoadProblem::Severity::kError;
    if (i >= limit) {
      restErrors += isError ? 1 : 0;
      continue;
    }
    std::string place = LoadPlace(path, p.line);
    if (isError) {
      events.LogEvent(kEventError, FormatBounded(kMessageBufferSize, messages.errorFormat,
                                                 place.c_str(), p.text.c_str()));
    } else {
      events.LogEvent(kEventWarning, FormatBounded(kMessageBufferSize, messages.warningFormat,
                                                   place.c_str(), p.text.c_str()));
    }
  }
  if (problems.size() <= limit) return;
  std::string rest = std::to_string(problems.size() - limit) +
                     " more problems, not written as events (Lumisto --check lists them)";
  if (restErrors > 0) {
    events.LogEvent(kEventError, FormatBounded(kMessageBufferSize, messages.errorFormat,
                                               path.c_str(), rest.c_str()));
  } else {
    events.LogEvent(kEventWarning, FormatBounded(kMessageBufferSize, messages.warningFormat,
                                                 path.c_str(), rest.c_str()));
  }
}

std::string ShownToken(const std::string& token) {
  constexpr size_t kShown = 40;
  if (token.size() <= kShown) return "\"" + token + "\"";
  return "\"" + token.substr(0, kShown) + "...\"";
}

bool SameWord(const std::string& text, const char* word) {
  size_t i = 0;
  for (; i < text.size() && word[i] != '\0'; ++i) {
    char a = text[i], b = word[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return i == text.size() && word[i] == '\0';
}

}  // namespace lumisto
