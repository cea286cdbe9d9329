#pragma once

// The event written once start-up is complete. Log watchers and the
// service's tests match it as it is; the spelling is the agent's own.
//
// The text lives in a translation unit of its own. Where a caller builds a
// std::string from a literal it can see, an optimising compiler copies the
// bytes as immediates and 16-byte pieces, and the program no longer holds
// the text whole: neither `strings` nor the package's checks (whose
// overrides name it) find it then. Seen only as an array from elsewhere,
// it stays one piece of read-only data.

namespace lumisto {

extern const char kStartedMessage[];

}  // namespace lumisto
