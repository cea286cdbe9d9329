#include "tools/query_commands.h"

#include <istream>
#include <ostream>
#include <vector>

#include "server/payload_encoder.h"
#include "tools/container_writer.h"

namespace lumisto::peer {

namespace {

// The agent's payload reader over a stream: decode shows exactly what the
// agent would decode.
class StreamPayloadReader : public CPayloadEncoder {
 public:
  StreamPayloadReader(const std::string& key, std::istream& in) : CPayloadEncoder(key), in_(in) {
    Fill();
  }
  bool readFailed() const { return readFailed_; }

 protected:
  uint32_t ReadRaw(uint8_t* buffer, uint32_t count) override {
    if (error() != kPayloadOk || count == 0) return 0;
    in_.read(reinterpret_cast<char*>(buffer), count);
    uint32_t got = static_cast<uint32_t>(in_.gcount());
    if (got < count) {
      if (in_.bad()) readFailed_ = true;
      SetEndOfInput();
    }
    return got;
  }

 private:
  std::istream& in_;
  bool readFailed_ = false;
};

const char* DescribePayloadError(int32_t code) {
  switch (code) {
    case kPayloadShortHeader: return "container header cut short";
    case kPayloadBadLength: return "bad length field";
    case kPayloadShortBody: return "container body cut short";
    case kPayloadNoMemory: return "out of memory";
    case kPayloadDamagedBlock: return "damaged compressed block";
  }
  return "unknown error";
}

}  // namespace

int RunEncode(const QueryOptions& options, std::istream& in, std::ostream& out,
              std::ostream& err) {
  ContainerWriter writer(options.key);
  std::vector<uint8_t> block(kEncodeBlockInput);
  std::vector<uint8_t> container;
  bool first = true;
  for (;;) {
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    size_t got = static_cast<size_t>(in.gcount());
    if (in.bad()) {
      err << "lumisto-query: cannot read standard input\n";
      return kExitUsage;
    }
    if (got == 0 && !first) break;
    first = false;
    container.clear();
    writer.Append(block.data(), got, &container);
    out.write(reinterpret_cast<const char*>(container.data()),
              static_cast<std::streamsize>(container.size()));
    if (got < block.size()) break;
  }
  out.flush();
  if (!out) {
    err << "lumisto-query: cannot write standard output\n";
    return kExitUsage;
  }
  return kExitAnswered;
}

int RunDecode(const QueryOptions& options, std::istream& in, std::ostream& out,
              std::ostream& err) {
  StreamPayloadReader reader(options.key, in);
  for (;;) {
    out.write(reinterpret_cast<const char*>(reader.blockData()), reader.blockLength());
    if (reader.error() != kPayloadOk) {
      out.flush();
      err << "lumisto-query: damaged container: error " << reader.error() << " ("
          << DescribePayloadError(reader.error()) << ")\n";
      return kExitNoAnswer;
    }
    if (reader.endOfInput()) break;
    reader.NextBlock();
  }
  out.flush();
  if (reader.readFailed()) {
    err << "lumisto-query: cannot read standard input\n";
    return kExitUsage;
  }
  if (!out) {
    err << "lumisto-query: cannot write standard output\n";
    return kExitUsage;
  }
  return kExitAnswered;
}

int RunQuery(const QueryOptions& options, platform::Sockets& sockets, std::istream& in,
             std::ostream& out, std::ostream& err) {
  (void)sockets;
  if (options.command == "encode") return RunEncode(options, in, out, err);
  if (options.command == "decode") return RunDecode(options, in, out, err);
  err << "lumisto-query: " << options.command << " is not available in this build\n";
  return kExitUsage;
}

}  // namespace lumisto::peer
