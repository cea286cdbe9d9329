#include "domains/domain_discovery.h"

#include <cstring>
#include <new>
#include <vector>

#include "base/event_sink.h"
#include "base/format.h"

namespace lumisto {

DomainDiscovery::DomainDiscovery(DomainServices& services, std::string listPath)
    : services_(services), listPath_(std::move(listPath)), list_(services) {}

DomainDiscovery::~DomainDiscovery() { TearDown(); }

bool DomainDiscovery::Start(const CAgentConfig* config) {
  if (config == nullptr) return false;
  MutexLock lock(&startMu_);
  if (started_) return false;
  config_ = config;
  started_ = services_.threads.Start([this] { DomainDiscoveryThread(); });
  return started_;
}

void DomainDiscovery::Stop() {
  stop_.store(true);
  list_.StopAll();
}

void DomainDiscovery::TearDown() {
  MutexLock lock(&startMu_);
  if (started_) Stop();
  RecursiveMutexLock listLock(&list_.Lock());
  list_.Clear();
}

bool DomainDiscovery::AddController(const std::string& domainName,
                                    const std::string& controllerName, bool monitor) {
  return list_.AddController(domainName, controllerName, monitor);
}

bool LoadDomainListFile(CDomainsList& list, const std::string& path, EventSink& events,
                        size_t eventLimit) {
  LoadReport report;
  bool loaded = list.Load(path, &report);
  LogLoadReport(events, kDomainListMessages, path, report, eventLimit);
  return loaded;
}

void DomainDiscovery::DomainDiscoveryThread() {
  const CAgentConfig& config = *config_;
  if (config.GetDOMInterval() == 0) {
    if (LoadDomainListFile(list_, listPath_, services_.events)) return;
    // The object stays in place for the connection threads, with an empty
    // list: polling threads the file had started end at their next wake-up.
    TearDown();
    return;
  }
  if (Stopping()) return;
  for (;;) {
    DiscoveryPass();
    services_.clock.SleepMs(static_cast<uint64_t>(config.GetDOMInterval()) * 1000);
    if (Stopping()) return;
  }
}

void DomainDiscovery::DiscoveryPass() {
  if (config_->GetDOMMode() == 1) {
    EnumTrustedDomains(*this);
  } else {
    EnumDomains(*this);
  }
  // The first save of a process replaces a file this process did not write:
  // one an administrator wrote, or an earlier process. Its text is kept
  // beside it first, unless the new text is the same.
  if (!previousKept_) {
    if (!KeepPreviousList()) return;
    previousKept_ = true;
  }
  // Written after every pass, also one that found nothing new; a file that
  // cannot be written keeps its previous text.
  list_.Save(listPath_);
}

bool DomainDiscovery::KeepPreviousList() {
  if (listPath_.empty()) return true;
  std::vector<uint8_t> previous;
  std::string reason;
  const std::string kept = listPath_ + ".bak";
  bool read =
      services_.files.ReadFile(listPath_, &previous, &reason) == platform::FileReadResult::kOk;
  if (!read && !services_.files.Stamp(listPath_).exists) return true;  // nothing to keep
  if (read) {
    bool complete = true;
    std::string text = list_.FileText(&complete);
    if (previous.empty() || std::string(previous.begin(), previous.end()) == text) return true;
    if (services_.files.ReplaceFile(kept, previous.data(), previous.size())) {
      services_.events.LogEvent(
          kEventWarning,
          FormatBounded(kMessageBufferSize,
                        "DomainDiscovery: the domain list %s is replaced by discovery; the "
                        "previous one is kept as %s",
                        listPath_.c_str(), kept.c_str()));
      return true;
    }
    reason = "not written";
  }
  // Not replaced while it cannot be kept: the next pass tries again.
  if (!keepFailureReported_) {
    keepFailureReported_ = true;
    services_.events.LogEvent(
        kEventError, FormatBounded(kMessageBufferSize,
                                   "DomainDiscovery: the domain list %s is not replaced by "
                                   "discovery: it cannot be kept as %s (%s)",
                                   listPath_.c_str(), kept.c_str(), reason.c_str()));
  }
  return false;
}

bool DomainDiscovery::GetUsers(OwnedBytes* text, size_t* length) {
  RecursiveMutexLock lock(&list_.Lock());
  return list_.GetData(CDomainsList::DataKind::kUsers, text, length);
}

bool DomainDiscovery::GetGroups(OwnedBytes* text, size_t* length) {
  RecursiveMutexLock lock(&list_.Lock());
  return list_.GetData(CDomainsList::DataKind::kGroups, text, length);
}

bool DomainDiscovery::GetUserGroups(const char* account, OwnedBytes* text, size_t* length) {
  if (account == nullptr) return false;
  try {
    const char* backslash = std::strchr(account, '\\');
    if (backslash == nullptr) return list_.GetUserGroups(nullptr, account, text, length);
    // Further backslashes belong to the user name.
    const std::string domain(account, backslash);
    const std::string user(backslash + 1);
    return list_.GetUserGroups(domain.c_str(), user.c_str(), text, length);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace lumisto
