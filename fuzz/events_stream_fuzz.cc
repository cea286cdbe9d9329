// The TCP framing over arbitrary streams: the first input byte chooses the
// bound (16 to 4096 bytes), the second the size of the pieces the rest
// arrives in. Whatever the pieces, the messages are those of the whole
// stream fed at once; none is longer than the bound, and the decoder never
// holds more than the bound and a length field.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "events/syslog_framing.h"

namespace {

class Kept : public lumisto::events::MessageSink {
 public:
  explicit Kept(size_t max) : max_(max) {}
  void Message(std::string_view message) override {
    if (message.empty() || message.size() > max_) std::abort();
    messages.emplace_back(message);
  }
  std::vector<std::string> messages;

 private:
  size_t max_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 20) return 0;
  const size_t max = 16 * (1 + static_cast<size_t>(data[0]));
  const size_t piece = 1 + data[1];
  std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  lumisto::events::SyslogStreamDecoder whole(max);
  Kept all(max);
  whole.Feed(stream, all);
  whole.Finish();

  lumisto::events::SyslogStreamDecoder pieces(max);
  Kept some(max);
  for (size_t i = 0; i < stream.size(); i += piece) {
    pieces.Feed(stream.substr(i, piece), some);
    if (pieces.held() > max + 10) std::abort();
  }
  pieces.Finish();
  if (some.messages != all.messages) std::abort();
  const auto& a = whole.counts();
  const auto& b = pieces.counts();
  if (a.messages != b.messages || a.oversized != b.oversized || a.malformed != b.malformed ||
      a.truncated != b.truncated || a.messages != all.messages.size())
    std::abort();

  std::string_view datagram = lumisto::events::DatagramMessage(stream);
  if (datagram.size() > stream.size()) std::abort();
  return 0;
}
