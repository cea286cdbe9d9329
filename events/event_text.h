// A text from an event, made safe to put in a message of the agent.
//
// Event texts come from the network and are the sender's choice: they may
// hold line ends, other control bytes, bytes of any encoding, and any
// length. Before one goes into a file, the event log or the journal, it
// goes through EscapeEventText:
//
//   - printable ASCII (0x20 to 0x7E) stays as it is, "\" included;
//   - every other byte becomes "\xHH" (two upper-case hex digits), and a
//     "\" followed by "x" becomes "\\x", so that every "\x" in the result
//     stands for an escaped byte;
//   - the result is at most `maxBytes` bytes: a longer one is cut after
//     whole escapes and ends with "...".
//
// So "CORP\alice" stays "CORP\alice", and "a\nb" becomes "a\x0Ab".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumisto::events {

// The bound of an event text in a message: an account, an address or a
// host name, with room to spare.
inline constexpr size_t kMaxEscapedEventText = 128;

std::string EscapeEventText(std::string_view text, size_t maxBytes = kMaxEscapedEventText);

}  // namespace lumisto::events
