// The domain list file: CDomainsList::Load and CDomainsList::Save (layout
// and grammar in domains/domains_list.h).
#include <new>

#include "config/token_reader.h"
#include "domains/domains_list.h"

namespace lumisto {

namespace {

// The next token without consuming it; false at the end of the input.
bool PeekText(CTokenReader& reader, std::string* text) {
  int length = reader.PeekToken();
  if (length < 0) return false;
  text->assign(static_cast<size_t>(length) + 1, '\0');
  reader.PeekToken(text->data());
  text->resize(static_cast<size_t>(length));
  return true;
}

// A name token: whatever token stands there, consumed.
bool ReadName(CTokenReader& reader, std::string* name) {
  if (!PeekText(reader, name)) return false;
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

bool CDomainsList::ReadControllerBlock(CTokenReader& reader, CDomain* domain) {
  std::string name;
  bool monitor = false;
  if (!reader.MatchToken("dc") || !ReadName(reader, &name) || !reader.MatchToken("{") ||
      !reader.ReadBool("monitor", &monitor)) {
    return false;
  }
  // A monitored controller starts polling here, while the file is still
  // being read; should the block fail, releasing the domain stops it again.
  if (!domain->AddController(name, monitor)) return false;
  return reader.MatchToken("}");
}

bool CDomainsList::ReadDomainBlock(CTokenReader& reader, CDomain* domain) {
  std::string name;
  if (!reader.MatchToken("domain") || !ReadName(reader, &name)) return false;
  domain->SetName(name);
  if (!reader.MatchToken("{")) return false;
  std::string token;
  for (;;) {
    if (!PeekText(reader, &token)) return false;
    if (token == "}") break;
    if (!ReadControllerBlock(reader, domain)) return false;
  }
  reader.MatchToken();
  return true;
}

bool CDomainsList::Load(const std::string& path) {
  CTokenReader reader;
  if (!reader.Open(path)) return false;
  // A path that opens but cannot be read (a folder of that name) fails as a
  // missing file does, with the list untouched; a read that fails later
  // fails the load.
  reader.PeekToken();
  if (reader.Failed()) return false;
  RecursiveMutexLock lock(&mu_);
  Clear();
  while (reader.PeekToken() != -1) {
    std::unique_ptr<CDomain> domain;
    try {
      domain = std::make_unique<CDomain>(services_);
    } catch (const std::bad_alloc&) {
      Clear();
      return false;
    }
    if (!ReadDomainBlock(reader, domain.get())) {
      domain.reset();
      Clear();
      return false;
    }
    // A domain repeated: the domains read before it stay.
    if (FindDomain(domain->Name()) != nullptr) return false;
    domains_.push_back(std::move(domain));
  }
  if (reader.Failed()) {
    Clear();
    return false;
  }
  return true;
}

bool CDomainsList::Save(const std::string& path) {
  if (path.empty()) return false;
  RecursiveMutexLock lock(&mu_);
  std::string text;
  bool complete = true;
  for (const auto& domain : domains_) {
    if (domain->Name().empty()) {
      complete = false;
      break;
    }
    AppendDomain(*domain, &text);
  }
  bool written =
      services_.files.ReplaceFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return written && complete;
}

}  // namespace lumisto
