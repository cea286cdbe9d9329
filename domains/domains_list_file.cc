// The domain list file: CDomainsList::Load and CDomainsList::Save (layout
// and grammar in domains/domains_list.h).
#include <map>
#include <new>

#include "config/token_reader.h"
#include "domains/domains_list.h"

namespace lumisto {

namespace {

using Token = CTokenReader::Token;

// What stands where something else was expected, as a message shows it.
std::string Found(const Token* token) {
  if (token == nullptr) return "the end of the file";
  std::string shown = ShownToken(token->text);
  for (const char* keyword : {"domain", "dc", "monitor"}) {
    if (token->text != keyword && SameWord(token->text, keyword))
      shown += std::string(" (the keyword is written ") + keyword + ")";
  }
  return shown;
}

// The line of `token`, or at the end of the input the file's last line.
int LineOf(CTokenReader& reader, const Token* token) {
  return token != nullptr ? token->line : reader.LastLine();
}

// Consumes the next token; true when it is `keyword`. Otherwise reports
// "expected KEYWORD<where>, found ...".
bool Expect(CTokenReader& reader, LoadReport& report, const char* keyword,
            const std::string& where) {
  const Token* token = reader.Peek();
  if (token != nullptr && token->text == keyword) {
    reader.MatchToken();
    return true;
  }
  report.Error(LineOf(reader, token),
               std::string("expected ") + keyword + where + ", found " + Found(token));
  reader.MatchToken();
  return false;
}

// A name token: whatever token stands there, consumed. False at the end of
// the input, reported as "expected <what>, ...".
bool ReadName(CTokenReader& reader, LoadReport& report, const char* what, std::string* name) {
  const Token* token = reader.Peek();
  if (token == nullptr) {
    report.Error(reader.LastLine(), std::string("expected ") + what + ", found " + Found(token));
    return false;
  }
  *name = token->text;
  reader.MatchToken();
  return true;
}

void AppendDomain(const CDomain& domain, std::string* text) {
  *text += "domain \"" + domain.Name() + "\"\n{\n";
  for (const auto& c : domain.Controllers())
    *text += "\tdc \"" + c->Name() + "\"\n\t{\n\t\tmonitor " + (c->Monitor() ? "TRUE" : "FALSE") +
             "\n\t}\n";
  *text += "}\n";
}

}  // namespace

bool CDomainsList::ReadControllerBlock(CTokenReader& reader, CDomain* domain, LoadReport& report) {
  const std::string& domainName = domain->Name();
  std::string name;
  if (!Expect(reader, report, "dc", " or } in domain " + domainName) ||
      !ReadName(reader, report, "the name of a controller after dc", &name) ||
      !Expect(reader, report, "{", " after dc " + name) ||
      !Expect(reader, report, "monitor", " in dc " + name)) {
    return false;
  }
  const Token* value = reader.Peek();
  if (value == nullptr) {
    report.Error(reader.LastLine(),
                 "expected TRUE or FALSE after monitor, found the end of the file");
    return false;
  }
  bool monitor = SameWord(value->text, "TRUE");
  if (!monitor && !SameWord(value->text, "FALSE")) {
    report.Warning(value->line, "expected TRUE or FALSE after monitor in dc " + name + ", found " +
                                    ShownToken(value->text) + ": " + name + " is not polled");
  }
  const int line = value->line;
  reader.MatchToken();
  if (domain->FindController(name) != nullptr) {
    report.Error(line, "dc " + name + " is listed twice in domain " + domainName);
    return false;
  }
  // A monitored controller starts polling here, while the file is still
  // being read; should the block fail, releasing the domain stops it again.
  if (!domain->AddController(name, monitor)) {
    report.Error(line, "dc " + name + " not added: out of memory");
    return false;
  }
  return Expect(reader, report, "}", " to end dc " + name);
}

bool CDomainsList::ReadDomainBlock(CTokenReader& reader, CDomain* domain, LoadReport& report) {
  std::string name;
  if (!Expect(reader, report, "domain", "") ||
      !ReadName(reader, report, "the name of a domain after domain", &name)) {
    return false;
  }
  domain->SetName(name);
  if (!Expect(reader, report, "{", " after domain " + name)) return false;
  for (;;) {
    const Token* token = reader.Peek();
    if (token == nullptr) {
      report.Error(reader.LastLine(),
                   "expected } to end domain " + name + ", found the end of the file");
      return false;
    }
    if (token->text == "}") break;
    if (!ReadControllerBlock(reader, domain, report)) return false;
  }
  reader.MatchToken();
  return true;
}

bool CDomainsList::Load(const std::string& path, LoadReport* report) {
  LoadReport own;
  LoadReport& r = report != nullptr ? *report : own;
  CTokenReader reader;
  if (!reader.Open(path)) {
    r.Error(0, "cannot be opened: " + reader.Reason());
    return false;
  }
  // A path that opens but cannot be read (a folder of that name) fails as a
  // missing file does, with the list untouched; a read that fails later
  // fails the load.
  reader.PeekToken();
  if (reader.Failed()) {
    r.Error(0, "cannot be read: " + reader.Reason());
    return false;
  }
  RecursiveMutexLock lock(&mu_);
  Clear();
  std::map<std::string, int> firstLines;  // the line of each domain's keyword
  while (const Token* next = reader.Peek()) {
    const int line = next->line;
    std::unique_ptr<CDomain> domain;
    try {
      domain = std::make_unique<CDomain>(services_);
    } catch (const std::bad_alloc&) {
      r.Error(line, "domain not added: out of memory");
      Clear();
      return false;
    }
    if (!ReadDomainBlock(reader, domain.get(), r)) {
      domain.reset();
      Clear();
      return false;
    }
    // A domain repeated: the domains read before it stay.
    if (FindDomain(domain->Name()) != nullptr) {
      r.Error(line, "domain " + domain->Name() + " is listed twice (first at line " +
                        std::to_string(firstLines[domain->Name()]) + ")");
      return false;
    }
    firstLines[domain->Name()] = line;
    domains_.push_back(std::move(domain));
  }
  if (reader.Failed()) {
    r.Error(reader.LastLine(), "the file could not be read to its end: " + reader.Reason());
    Clear();
    return false;
  }
  return true;
}

std::string CDomainsList::FileText(bool* complete) {
  RecursiveMutexLock lock(&mu_);
  std::string text;
  *complete = true;
  for (const auto& domain : domains_) {
    if (domain->Name().empty()) {
      *complete = false;
      break;
    }
    AppendDomain(*domain, &text);
  }
  return text;
}

bool CDomainsList::Save(const std::string& path) {
  if (path.empty()) return false;
  RecursiveMutexLock lock(&mu_);
  bool complete = true;
  std::string text = FileText(&complete);
  bool written =
      services_.files.ReplaceFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return written && complete;
}

}  // namespace lumisto
