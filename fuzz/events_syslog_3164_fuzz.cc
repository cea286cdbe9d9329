// The syslog header reader on messages that begin as RFC 3164 ones do (the
// input follows "<13>Dec 14 10:00:00 "), and on the input alone.
#include <cstdint>
#include <string>

#include "fuzz/events_syslog_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 17) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  lumisto::fuzzing::CheckSyslogHeader("<13>Dec 14 10:00:00 " + input);
  lumisto::fuzzing::CheckSyslogHeader(input);
  return 0;
}
