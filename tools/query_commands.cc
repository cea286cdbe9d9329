#include "tools/query_commands.h"

#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "cache/cache_logon.h"
#include "server/dc_protocol.h"
#include "server/payload_encoder.h"
#include "tools/agent_connection.h"
#include "tools/container_writer.h"
#include "tools/frame.h"
#include "tools/replies.h"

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
    case kPayloadShortHeader:
      return "container header cut short";
    case kPayloadBadLength:
      return "bad length field";
    case kPayloadShortBody:
      return "container body cut short";
    case kPayloadNoMemory:
      return "out of memory";
    case kPayloadDamagedBlock:
      return "damaged compressed block";
  }
  return "unknown error";
}

}  // namespace

int RunEncode(const QueryOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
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

int RunDecode(const QueryOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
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

namespace {

// Texts from the agent are bytes in its code page; JSON output replaces what
// is not UTF-8 rather than failing.
std::string Json(const nlohmann::json& document) {
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Request {
  uint8_t type;
  std::vector<uint8_t> body;
};

Request BuildRequest(const QueryOptions& options) {
  if (options.command == "ping") return {MSG_PING, {}};
  if (options.command == "logons") return {MSG_LOGONS_SINCE, LogonsSinceBody(options.since)};
  // Users and groups go without a body: an empty container would decode to
  // no line, which the agent refuses.
  if (options.command == "users") return {MSG_USERS, {}};
  if (options.command == "groups") return {MSG_GROUPS, {}};
  return {MSG_USER_GROUPS, TextRequestBody(options.account, options.key, options.plain)};
}

// `localTime` is set for --times.
void PrintLogons(const QueryOptions& options, const LogonsReply& reply,
                 const std::function<std::string(uint32_t)>* localTime, std::ostream& out) {
  if (options.json) {
    nlohmann::json logons = nlohmann::json::array();
    for (const Logon& l : reply.logons) {
      nlohmann::json logon = {{"account", l.account}, {"address", platform::FormatIPv4(l.address)}};
      if (localTime != nullptr) {
        logon["time"] = l.time;
        logon["localTime"] = (*localTime)(l.time);
      }
      logons.push_back(std::move(logon));
    }
    out << Json({{"newest", reply.newest}, {"logons", logons}}) << "\n";
    return;
  }
  out << "newest " << reply.newest << "\n";
  for (const Logon& l : reply.logons) {
    out << l.account << "\t" << platform::FormatIPv4(l.address);
    if (localTime != nullptr) out << "\t" << (*localTime)(l.time);
    out << "\n";
  }
}

void PrintDomains(const QueryOptions& options, const std::vector<DomainText>& domains,
                  std::ostream& out) {
  const bool single = options.command == "user-groups";
  if (options.json) {
    const char* list = single ? "groups" : "names";
    nlohmann::json all = nlohmann::json::array();
    for (const DomainText& d : domains) all.push_back({{"domain", d.domain}, {list, d.names}});
    if (single) {
      out << Json(all.empty() ? nlohmann::json{{"domain", ""}, {"groups", nlohmann::json::array()}}
                              : all[0])
          << "\n";
    } else {
      out << Json({{"domains", all}}) << "\n";
    }
    return;
  }
  for (const DomainText& d : domains) {
    out << d.domain;
    for (const std::string& name : d.names) out << "\t" << name;
    out << "\n";
  }
}

int Fail(std::ostream& err, int status, const std::string& message) {
  err << "lumisto-query: " << message << "\n";
  return status;
}

}  // namespace

int RunAgentCommand(const QueryOptions& options, platform::Sockets& sockets,
                    platform::NameService& names, std::ostream& out, std::ostream& err) {
  uint32_t address = 0;
  if (!platform::ParseIPv4(options.host, &address) &&
      !names.ResolveIpv4(options.host.c_str(), &address))
    return Fail(err, kExitNoAnswer, "no IPv4 address for " + options.host);
  uint32_t source = 0;
  if (!options.source.empty() && !platform::ParseIPv4(options.source, &source))
    return Fail(err, kExitUsage, "--source needs an IPv4 address");

  AgentConnection connection(sockets, kReplyTimeoutSeconds);
  std::string error;
  if (!connection.Connect(address, options.port, source, &error))
    return Fail(err, kExitNoAnswer, error);
  Request request = BuildRequest(options);
  if (!connection.Send(BuildFrame(request.type, request.body.data(), request.body.size()), &error))
    return Fail(err, kExitNoAnswer, error);
  FrameHeader header;
  std::vector<uint8_t> body;
  if (!connection.Receive(&header, &body, &error)) return Fail(err, kExitNoAnswer, error);

  if (options.command == "ping") {
    if (header.type != MSG_FAILURE || !body.empty())
      return Fail(err, kExitNoAnswer, "unexpected reply of type " + std::to_string(header.type));
    out << (options.json ? "{\"ok\":true}" : "ok") << "\n";
    return kExitAnswered;
  }
  if (header.type == MSG_FAILURE)
    return Fail(err, kExitFailureReply, "the agent answered with the failure reply");
  if (header.type != request.type)
    return Fail(err, kExitNoAnswer, "unexpected reply of type " + std::to_string(header.type));
  if (request.type == MSG_LOGONS_SINCE) {
    LogonsReply reply;
    if (!ParseLogonsReply(body, &reply)) return Fail(err, kExitNoAnswer, "malformed logons reply");
    PrintLogons(options, reply, nullptr, out);
  } else {
    PrintDomains(options, ParseDomainTexts(body), out);
  }
  out.flush();
  return kExitAnswered;
}

int RunLogonsFromFile(const QueryOptions& options, QuerySystem& system, std::ostream& out,
                      std::ostream& err) {
  std::vector<uint8_t> content;
  std::string reason;
  if (system.files.ReadFile(options.file, &content, &reason) != platform::FileReadResult::kOk)
    return Fail(err, kExitNoAnswer,
                "cannot read " + options.file + (reason.empty() ? "" : ": " + reason));
  // The agent's own cache and reader: what it would serve after loading the
  // file is what is printed.
  CCacheLogon cache(system.clock, system.files);
  if (!cache.LoadContent(content.data(), content.size()))
    return Fail(err, kExitNoAnswer,
                options.file +
                    " is not a logon cache file the agent can load (two records for one address)");
  OwnedBytes block;
  size_t length = 0;
  if (!cache.Serialize(options.since, /*withTimes=*/true, &block, &length))
    return Fail(err, kExitNoAnswer, "out of memory reading " + options.file);
  LogonsReply reply;
  if (!ParseLogonsReply(std::vector<uint8_t>(block.get(), block.get() + length), &reply,
                        /*withTimes=*/true))
    return Fail(err, kExitNoAnswer, "malformed logons from " + options.file);
  PrintLogons(options, reply, options.times ? &system.localTime : nullptr, out);
  out.flush();
  return kExitAnswered;
}

int RunQuery(const QueryOptions& options, QuerySystem& system, std::istream& in, std::ostream& out,
             std::ostream& err) {
  if (options.command == "encode") return RunEncode(options, in, out, err);
  if (options.command == "decode") return RunDecode(options, in, out, err);
  if (!options.file.empty()) return RunLogonsFromFile(options, system, out, err);
  return RunAgentCommand(options, system.sockets, system.names, out, err);
}

}  // namespace lumisto::peer
