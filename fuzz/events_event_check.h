// The checks every event shape target makes of a parser's answer: nothing
// thrown (a throw ends the target), and a logon's texts no longer than the
// message they came from.
#pragma once

#include <cstdlib>
#include <string_view>

#include "events/logon_acceptance.h"
#include "events/logon_event.h"

namespace lumisto::fuzzing {

inline void CheckEvent(lumisto::events::ParseResult result, const lumisto::events::LogonEvent& e,
                       std::string_view message) {
  if (result != lumisto::events::ParseResult::kLogon) return;
  if (e.user.size() > message.size() || e.domain.size() > message.size() ||
      e.address.size() > message.size() || e.service.size() > message.size())
    std::abort();
  if (e.machineAccount != (!e.user.empty() && e.user.back() == '$')) std::abort();
  lumisto::events::EventLogon logon = lumisto::events::JudgeLogonEvent(e);
  if (logon.passOver == lumisto::events::PassOver::kNone &&
      logon.client.kind != lumisto::ClientAddress::Kind::kIpv4 &&
      logon.client.kind != lumisto::ClientAddress::Kind::kIpv6)
    std::abort();
  if (!logon.account.empty() && logon.account != e.domain + "\\" + e.user) std::abort();
}

}  // namespace lumisto::fuzzing
