#include "domains/domains_list.h"

#include <new>

namespace lumisto {

CDomainsList::CDomainsList(DomainServices& services) : services_(services) {}

CDomainsList::~CDomainsList() {
  RecursiveMutexLock lock(&mu_);
  Clear();
}

bool CDomainsList::AddController(const std::string& domainName, const std::string& controllerName,
                                 bool monitor) {
  RecursiveMutexLock lock(&mu_);
  CDomain* domain = FindDomain(domainName);
  if (domain == nullptr) {
    try {
      domains_.push_back(std::make_unique<CDomain>(services_, domainName));
    } catch (const std::bad_alloc&) {
      return false;
    }
    domain = domains_.back().get();
  }
  return domain->AddController(controllerName, monitor);
}

CDomain* CDomainsList::FindDomain(const std::string& name) {
  RecursiveMutexLock lock(&mu_);
  for (const auto& d : domains_)
    if (d->Name() == name) return d.get();
  return nullptr;
}

void CDomainsList::Clear() {
  RecursiveMutexLock lock(&mu_);
  // From the front, one by one, as the domains were added.
  for (auto& d : domains_) d.reset();
  domains_.clear();
}

void CDomainsList::StopAll() {
  RecursiveMutexLock lock(&mu_);
  for (const auto& d : domains_) d->StopAll();
}

}  // namespace lumisto
