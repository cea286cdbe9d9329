// The syslog header reader on messages that begin as RFC 5424 ones do (the
// input follows "<165>1 "), and on the input alone.
#include <cstdint>
#include <string>

#include "fuzz/events_syslog_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 17) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  lumisto::fuzzing::CheckSyslogHeader("<165>1 " + input);
  lumisto::fuzzing::CheckSyslogHeader(input);
  return 0;
}
