// Session polling: one poll of one controller's open network sessions.
//
// Runs on the controller's polling thread only. Each session is
// (user name, client computer name), in UTF-8 as the network gave them. A
// session with an empty name, a user name holding "$" while DOLIgnore is
// on, or a pair the ignore list holds is passed over. Every other session goes into
// the new snapshot, and is handed on to be resolved ("DOMAIN\user", client)
// when the previous poll's snapshot does not hold it. At the end the new
// snapshot replaces the old one, also after a failed call: a poll that
// failed outright leaves it empty, one whose continuation failed keeps the
// pages it received.
//
// A controller that does not answer is reported once, with a warning, until
// a query of it succeeds again, which is reported as its restoration
// (CDomainController::connectionLost, shared with the directory queries).
#pragma once

#include <string>

#include "domains/domain_controller.h"
#include "platform/netapi.h"

namespace lumisto {

// Polls `controller`. False when its name is empty (nothing is done);
// otherwise true, whatever the controller answered.
bool ControllerSessionEnum(CDomainController& controller);

// The warning for a failed session call with result `result`, cut to 255
// characters.
std::string SessionPollFailureMessage(platform::NetStatus result,
                                      const std::string& controllerName);

}  // namespace lumisto
