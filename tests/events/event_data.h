// The recorded lines of tests/events/data/, and a sink that keeps messages.
//
// The files were recorded from a Samba AD DC of Debian 12 (Samba 4.17)
// with auth_json_audit raised, in a namespace of their own, and from
// Debian's rsyslog forwarding its lines (tests/events/data/README.md).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "events/syslog_framing.h"

namespace lumisto::events::testing {

inline std::string ReadEventData(const std::string& name) {
  std::ifstream in(std::string(LUMISTO_SOURCE_DIR) + "/tests/events/data/" + name,
                   std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class KeptMessages : public MessageSink {
 public:
  void Message(std::string_view message) override { messages.emplace_back(message); }
  std::vector<std::string> messages;
};

// The messages of a whole stream, fed in pieces of `piece` bytes (0: all
// at once).
inline std::vector<std::string> DecodeStream(std::string_view stream, size_t piece = 0,
                                             SyslogStreamDecoder* decoder = nullptr) {
  SyslogStreamDecoder own;
  SyslogStreamDecoder& d = decoder != nullptr ? *decoder : own;
  KeptMessages kept;
  if (piece == 0) piece = stream.size() + 1;
  for (size_t i = 0; i < stream.size(); i += piece) d.Feed(stream.substr(i, piece), kept);
  d.Finish();
  return kept.messages;
}

}  // namespace lumisto::events::testing
