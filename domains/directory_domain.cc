// The directory queries of one domain: the first of its controllers that
// answers gives the domain's text.
#include "domains/domain.h"

namespace lumisto {

namespace {

// Asks the controllers in the order added; unmonitored ones are asked like
// the others.
template <typename Query>
bool FirstAnswer(const std::vector<std::shared_ptr<CDomainController>>& controllers, Query query) {
  for (const auto& controller : controllers)
    if (query(*controller)) return true;
  return false;
}

}  // namespace

bool CDomain::GetUsers(OwnedBytes* text, size_t* length) {
  return FirstAnswer(controllers_, [&](CDomainController& c) { return c.GetUsers(text, length); });
}

bool CDomain::GetGroups(OwnedBytes* text, size_t* length) {
  return FirstAnswer(controllers_, [&](CDomainController& c) { return c.GetGroups(text, length); });
}

bool CDomain::GetUserGroups(const char* userName, OwnedBytes* text, size_t* length) {
  return FirstAnswer(controllers_,
                     [&](CDomainController& c) { return c.GetUserGroup(userName, text, length); });
}

}  // namespace lumisto
