#include "domains/domain.h"

#include <new>

namespace lumisto {

CDomain::CDomain(DomainServices& services, std::string name)
    : services_(services), name_(std::move(name)) {}

CDomain::~CDomain() { StopAll(); }

std::shared_ptr<CDomainController> CDomain::Controller(size_t position) const {
  return position < controllers_.size() ? controllers_[position] : nullptr;
}

std::shared_ptr<CDomainController> CDomain::FindController(const std::string& name) const {
  for (const auto& c : controllers_)
    if (c->Name() == name) return c;
  return nullptr;
}

bool CDomain::AddController(const std::string& name, bool monitor) {
  if (FindController(name)) return false;
  std::shared_ptr<CDomainController> controller;
  try {
    controller = std::make_shared<CDomainController>(services_, name, monitor, name_);
    controllers_.push_back(controller);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (services_.config.GetDCQInterval() == 0) return true;
  if (!controller->StartDomainControllerThread()) {
    services_.err << "CDomain::AddController " << name_ << " cannot StartDomainControllerThread\n"
                  << std::flush;
  }
  return true;
}

void CDomain::StopAll() {
  for (const auto& c : controllers_) c->SetMonitor(false);
}

}  // namespace lumisto
