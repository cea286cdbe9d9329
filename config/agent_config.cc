#include "config/agent_config.h"

#include <algorithm>
#include <cstring>

#include "config/token_reader.h"

namespace lumisto {

namespace {

using Values = CAgentConfig::Values;

// The keywords in the order files are written in, each with its integer
// field (none for DOLIgnore and DOMMode, read as words).
struct Keyword {
  const char* name;
  int32_t Values::*field;
};
constexpr Keyword kKeywords[CAgentConfig::kKeyCount] = {
    {"DOMInterval", &Values::domInterval},
    {"EXPInterval", &Values::expInterval},
    {"MAPInterval", &Values::mapInterval},
    {"DCQInterval", &Values::dcqInterval},
    {"DOLIgnore", nullptr},
    {"IPCLifetime", &Values::ipcLifetime},
    {"MAPLifetime", &Values::mapLifetime},
    {"DOMMode", nullptr},
};

constexpr int kDOLIgnore = 4;
constexpr int kDOMMode = 7;
// The pairs whose absence is an error: all but DOMMode.
constexpr int kRequiredKeys = 7;

// Raises a value below `low` to `low`; with `zeroAllowed`, 0 (switched off)
// stays 0.
void RaiseTo(int32_t* value, int32_t low, bool zeroAllowed) {
  if (*value < low && !(zeroAllowed && *value == 0)) *value = low;
}

void LowerTo(int32_t* value, int32_t high) {
  if (*value > high) *value = high;
}

// The index of the keyword `word` in kKeywords, or -1.
int KeyIndex(const std::string& word) {
  for (int i = 0; i < CAgentConfig::kKeyCount; ++i)
    if (word == kKeywords[i].name) return i;
  return -1;
}

int KeyIndexIgnoringCase(const std::string& word) {
  for (int i = 0; i < CAgentConfig::kKeyCount; ++i)
    if (SameWord(word, kKeywords[i].name)) return i;
  return -1;
}

// The integer field of keyword `key`; null for DOLIgnore and DOMMode.
int32_t* IntField(Values& v, int key) {
  return kKeywords[key].field != nullptr ? &(v.*kKeywords[key].field) : nullptr;
}

std::string ValueText(const CAgentConfig::Values& v, int key) {
  if (key == kDOLIgnore) return v.dolIgnore ? "TRUE" : "FALSE";
  if (key == kDOMMode) return v.domMode == 1 ? "trusted" : "browser";
  return std::to_string(v.*kKeywords[key].field);
}

}  // namespace

const char* CAgentConfig::KeyName(int key) { return kKeywords[key].name; }

void CAgentConfig::KeepStaticList() { values_.domInterval = 0; }

std::string CAgentConfig::ValueOf(const Values& values, int key) { return ValueText(values, key); }

bool CAgentConfig::Load(const std::string& path, LoadReport* report) {
  LoadReport own;
  LoadReport& r = report != nullptr ? *report : own;
  const int errorsBefore = r.Errors();
  if (path.empty()) {
    r.Error(0, "no path names the file");
    return false;
  }
  MutexLock lock(&mu_);
  CTokenReader reader;
  if (!reader.Open(path)) {
    r.Error(0, "cannot be opened: " + reader.Reason());
    return false;
  }
  std::fill(std::begin(keyLines_), std::end(keyLines_), 0);
  fileValues_ = values_;
  bool named[kKeyCount] = {};  // the keyword stands in the file, its value read or not
  int highest = -1;            // the last keyword in order taken so far

  while (const CTokenReader::Token* token = reader.Peek()) {
    const std::string word = token->text;
    const int line = token->line;
    reader.MatchToken();
    const int key = KeyIndex(word);
    const CTokenReader::Token* value = reader.Peek();
    const bool valueIsKeyword = value != nullptr && KeyIndex(value->text) >= 0;

    if (key < 0) {
      std::string text = "unknown keyword " + ShownToken(word);
      int near = KeyIndexIgnoringCase(word);
      if (near >= 0) text += std::string(" (did you mean ") + kKeywords[near].name + "?)";
      // Its value goes with it, unless what follows is a keyword.
      if (value != nullptr && !valueIsKeyword) {
        text += ", passed over with its value " + ShownToken(value->text);
        reader.MatchToken();
      } else {
        text += ", passed over";
      }
      r.Warning(line, text);
      continue;
    }
    const std::string name = kKeywords[key].name;
    // A keyword given again: the first value stays (unless it did not read).
    if (keyLines_[key] != 0) {
      r.Warning(line, name + " given again: the value of line " + std::to_string(keyLines_[key]) +
                          " stays");
      if (value != nullptr && !valueIsKeyword) reader.MatchToken();
      continue;
    }
    named[key] = true;
    if (value == nullptr || valueIsKeyword) {
      std::string text = "expected a value after " + name + ", found " +
                         (value == nullptr ? "the end of the file" : "the keyword " + value->text);
      // DOMMode may be left out; so may its value.
      if (key == kDOMMode) {
        r.Warning(line, text + ": the browser is used");
      } else {
        r.Error(line, text);
      }
      continue;
    }
    if (key < highest) {
      r.Warning(line, name + " stands after " + kKeywords[highest].name +
                          ", out of the usual order: read " + "all the same");
    }
    const std::string valueText = value->text;
    const int valueLine = value->line;
    if (int32_t* field = IntField(values_, key)) {
      int32_t number = 0;
      if (!ParseDecimalInt(valueText.c_str(), &number)) {
        r.Error(valueLine, "expected a number after " + name + ", found " + ShownToken(valueText));
        reader.MatchToken();
        continue;
      }
      *field = number;
      *IntField(fileValues_, key) = number;
    } else if (key == kDOLIgnore) {
      bool on = SameWord(valueText, "TRUE");
      if (!on && !SameWord(valueText, "FALSE")) {
        r.Warning(valueLine, "expected TRUE or FALSE after DOLIgnore, found " +
                                 ShownToken(valueText) + ": read as FALSE");
      }
      values_.dolIgnore = fileValues_.dolIgnore = on;
    } else {
      bool trusted = SameWord(valueText, "trusted");
      if (!trusted && !SameWord(valueText, "browser")) {
        r.Warning(valueLine, "expected trusted or browser after DOMMode, found " +
                                 ShownToken(valueText) + ": the browser is used");
      }
      values_.domMode = fileValues_.domMode = trusted ? 1 : 0;
    }
    reader.MatchToken();
    keyLines_[key] = line;
    highest = std::max(highest, key);
  }
  if (reader.Failed()) {
    r.Error(reader.LastLine(), "the file could not be read to its end: " + reader.Reason());
  }
  for (int key = 0; key < kRequiredKeys; ++key) {
    if (!named[key]) {
      r.Error(0, std::string("expected ") + kKeywords[key].name + ", not in the file (default " +
                     ValueText(values_, key) + ")");
    }
  }
  Bound();
  return r.Errors() == errorsBefore;
}

void CAgentConfig::Bound() {
  RaiseTo(&values_.domInterval, 3600, true);
  RaiseTo(&values_.expInterval, 1800, true);
  RaiseTo(&values_.mapInterval, 30, false);
  LowerTo(&values_.mapInterval, 3600);
  RaiseTo(&values_.dcqInterval, 5, true);
  LowerTo(&values_.dcqInterval, 90);
  RaiseTo(&values_.ipcLifetime, 3600, true);
  RaiseTo(&values_.mapLifetime, 1800, true);
}

void CAgentConfig::SetInstallDir(const std::string& dir) {
  // The directory is a C text: it ends at its first NUL.
  size_t length = std::min({dir.find('\0'), dir.size(), kMaxInstallDir});
  MutexLock lock(&mu_);
  installDir_.assign(dir.c_str(), length);
}

size_t CAgentConfig::GetInstallDir(char* buffer, size_t size) const {
  MutexLock lock(&mu_);
  if (buffer != nullptr && size > 0) {
    size_t n = installDir_.size() < size - 1 ? installDir_.size() : size - 1;
    std::memcpy(buffer, installDir_.data(), n);
    buffer[n] = '\0';
    buffer[size - 1] = '\0';
  }
  return installDir_.size() + 1;
}

std::string CAgentConfig::InstallDir() const {
  MutexLock lock(&mu_);
  return installDir_;
}

}  // namespace lumisto
