// CDCProtocol::Read over a byte stream: the first input byte chooses how the
// stream is cut into receives (1 to 256 bytes each), the rest is what the
// peer sends, after which the peer closes. Messages are read from one
// stream until it ends, as a connection worker would.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/dc_protocol.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_sockets.h"

namespace {

class NullSink : public lumisto::EventSink {
 public:
  void LogEvent(lumisto::EventType, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  lumisto::testing::FakeSockets sockets;
  sockets.maxReceiveChunk = 1 + data[0];
  sockets.Incoming(std::vector<uint8_t>(data + 1, data + size));
  NullSink events;
  lumisto::CBlockingSocket socket(sockets, events);
  lumisto::CReceiveStream stream(socket);
  lumisto::testing::FakeClock clock;
  lumisto::CDCProtocol protocol(events, clock);
  for (int i = 0; i < 256; ++i) {
    uint8_t type = 0;
    lumisto::OwnedBytes body;
    uint32_t length = 0;
    bool tooLong = false;
    int32_t count = protocol.Read(stream, &type, &body, &length, &tooLong);
    if (count < 1) break;
    if (count < 14) std::abort();
    // A body comes with its length: raw bytes, or a text of that length.
    if (!body && length != 0) std::abort();
    if (body && !lumisto::IsRawMessageType(type) &&
        std::strlen(reinterpret_cast<char*>(body.get())) != length)
      std::abort();
    // A refused line has no text.
    if (tooLong && (body || lumisto::IsRawMessageType(type))) std::abort();
    if (type == 0) break;  // a failed read, or the peer's own type 0: the worker ends here
  }
  return 0;
}
