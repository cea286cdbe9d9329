// lumisto-soak SECONDS: the real agent under a changing network, good
// requesting servers and hostile peers at once, for SECONDS seconds.
//
// The agent runs on loopback on a scratch installation (a folder of its own
// under the system's temporary folder, removed at the end) with:
//   - a simulated network of 20 controllers in 4 domains, monitored every
//     5 s (DCQInterval's smallest value); the network file is replaced every
//     5 s, each controller opening new sessions at client computers of
//     their own (numeric names, so that no name is ever asked of a name
//     server) and closing those open for 25 s;
//   - 500,000 logons loaded from mapping.dat at start, for the large
//     replies the hostile clients ask for;
//   - AllowedServers 127.0.0.1.
// Ten good clients ask for logons (type 6), users (1), groups (2) and an
// account's groups (5), on new connections, now and then with the header in
// two writes or two requests in one, and check every answer against what
// the network holds. Hostile clients meanwhile: never read a 64 MB reply,
// trickle a frame, connect and stay silent, send 30 MB bodies that would
// decode to about 240 MB, send malformed and cut frames, and connect from
// addresses AllowedServers refuses.
//
// When the time is up the network stops changing; once every session has
// had time to be polled, the logon cache must hold every logon the network
// produced, at its address. The program prints its figures and exits with
// 0 when the checks pass (no wrong answer, every logon held, the agent still
// running), 1 otherwise.
//
// Every process it starts (the agent) it stops; scripts/soak runs it in
// namespaces of its own, so that nothing outlives it even when it is killed.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "server/payload_encoder.h"
#include "server/scrambler.h"
#include "tests/e2e/agent_process.h"
#include "tests/fakes/logon_file.h"
#include "tests/fakes/real_system.h"
#include "tools/agent_connection.h"
#include "tools/frame.h"

namespace {

using lumisto::platform::ParseIPv4;
using lumisto::platform::Sockets;
using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

constexpr int kDomains = 4;
constexpr int kControllersPerDomain = 5;
constexpr int kUsers = 50;
constexpr int kGroups = 10;
constexpr int kPollSeconds = 5;
constexpr int kNewSessionsPerPeriod = 5;  // per controller
constexpr int kPeriodsOpen = 5;
constexpr int kGoodClients = 10;
constexpr int kPreloaded = 500000;
constexpr int kClientTimeout = 10;

std::atomic<bool> interrupted{false};

Sockets& System() { return *lumisto::testing::RealSystem().sockets; }

Bytes Frame(uint8_t type, const Bytes& body = {}) {
  return lumisto::peer::BuildFrame(type, body.data(), body.size());
}
Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}
std::string DomainName(int d) { return "D" + std::to_string(d); }
std::string UserName(int u) { return "u" + std::to_string(u); }
std::string GroupName(int g) { return "G" + std::to_string(g); }
// The groups of user u of domain d: three of the ten.
std::vector<int> GroupsOf(int d, int u) {
  return {(u + d) % kGroups, (u + d + 3) % kGroups, (u + d + 7) % kGroups};
}

// The network: what it has produced (every session's logon, by address) and
// the replies the directory must give.
class Network {
 public:
  explicit Network(std::string path) : path_(std::move(path)) {}

  // Writes the next version of the network file: every controller opens its
  // new sessions, those open for kPeriodsOpen periods close. The logons are
  // recorded as produced before the file names them.
  void Advance() {
    std::vector<std::string> controllers;
    for (int c = 0; c < kDomains * kControllersPerDomain; ++c) {
      auto& open = open_[c];
      for (int i = 0; i < kNewSessionsPerPeriod; ++i) {
        uint32_t k = next_++;
        char client[32];
        std::snprintf(client, sizeof client, "127.%u.%u.%u", 100 + (k >> 16), (k >> 8) & 255,
                      k & 255);
        int d = c / kControllersPerDomain;
        std::string user = UserName(static_cast<int>(k % kUsers));
        uint32_t address = 0;
        ParseIPv4(client, &address);
        {
          std::lock_guard<std::mutex> lock(mu_);
          produced_[address] = DomainName(d) + "\\" + user;
        }
        open.push_back({user, client, version_});
      }
      while (!open.empty() && version_ - open.front().version >= kPeriodsOpen)
        open.erase(open.begin());
      controllers.push_back(Controller(c, open));
    }
    std::string text = "{\"controllers\": [";
    for (size_t i = 0; i < controllers.size(); ++i) text += (i ? ",\n" : "\n") + controllers[i];
    text += "]}\n";
    lumisto::testing::WriteFile(path_ + ".new", text);
    std::filesystem::rename(path_ + ".new", path_);
    ++version_;
  }

  // The account the network produced at `address`; empty when none.
  std::string ProducedAt(uint32_t address) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = produced_.find(address);
    return it == produced_.end() ? std::string() : it->second;
  }
  std::map<uint32_t, std::string> Produced() {
    std::lock_guard<std::mutex> lock(mu_);
    return produced_;
  }

  static std::string DomainList() {
    std::string list;
    for (int d = 0; d < kDomains; ++d) {
      list += "domain \"" + DomainName(d) + "\"\n{\n";
      for (int i = 0; i < kControllersPerDomain; ++i)
        list += "\tdc \"DC" + std::to_string(d * kControllersPerDomain + i) +
                "\"\n\t{\n\t\tmonitor TRUE\n\t}\n";
      list += "}\n";
    }
    return list;
  }
  // The directory's replies: users, groups, and an account's groups, each
  // with the line feed that ends a reply text.
  static std::string Users() { return Names(UserName, kUsers); }
  static std::string Groups() { return Names(GroupName, kGroups); }
  static std::string GroupsOfAccount(int d, int u) {
    std::string text = DomainName(d);
    for (int g : GroupsOf(d, u)) text += "+" + GroupName(g);
    return text + "\n";
  }

 private:
  struct Session {
    std::string user, client;
    int version;
  };
  static std::string Names(std::string (*name)(int), int n) {
    std::string text;
    for (int d = 0; d < kDomains; ++d) {
      text += (d ? "++" : "") + DomainName(d);
      for (int i = 0; i < n; ++i) text += "+" + name(i);
    }
    return text + "\n";
  }
  static std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
  std::string Controller(int c, const std::vector<Session>& open) const {
    int d = c / kControllersPerDomain;
    std::string users, groups, memberOf, sessions;
    for (int u = 0; u < kUsers; ++u) {
      users += (u ? "," : "") + Quoted(UserName(u));
      std::string list;
      for (int g : GroupsOf(d, u)) list += (list.empty() ? "" : ",") + Quoted(GroupName(g));
      memberOf += (u ? "," : "") + Quoted(UserName(u)) + ": [" + list + "]";
    }
    for (int g = 0; g < kGroups; ++g) groups += (g ? "," : "") + Quoted(GroupName(g));
    for (size_t i = 0; i < open.size(); ++i)
      sessions += std::string(i ? "," : "") + "{\"user\": " + Quoted(open[i].user) +
                  ", \"client\": " + Quoted(open[i].client) + "}";
    return "{\"name\": \"DC" + std::to_string(c) + "\", \"domain\": " + Quoted(DomainName(d)) +
           ", \"sessions\": [" + sessions + "], \"users\": [" + users + "], \"groups\": [" +
           groups + "], \"memberOf\": {" + memberOf + "}}";
  }

  const std::string path_;
  std::map<int, std::vector<Session>> open_;
  uint32_t next_ = 0;
  int version_ = 0;
  std::mutex mu_;
  std::map<uint32_t, std::string> produced_;
};

struct Figures {
  std::atomic<long> served{0}, wrong{0}, refused{0}, hostile{0};
};

// A connection from `source` (dotted; empty: the system chooses).
std::unique_ptr<lumisto::peer::AgentConnection> Open(uint16_t port,
                                                     const std::string& source = "") {
  auto c = std::make_unique<lumisto::peer::AgentConnection>(System(), kClientTimeout);
  uint32_t to = 0, from = 0;
  ParseIPv4("127.0.0.1", &to);
  if (!source.empty()) ParseIPv4(source, &from);
  std::string error;
  if (!c->Connect(to, port, from, &error)) return nullptr;
  return c;
}

bool Send(lumisto::peer::AgentConnection& c, const Bytes& bytes) {
  std::string error;
  return c.Send(bytes, &error);
}

// One reply frame; false when none came whole.
bool Receive(lumisto::peer::AgentConnection& c, uint8_t* type, Bytes* body) {
  lumisto::peer::FrameHeader header;
  std::string error;
  if (!c.Receive(&header, body, &error)) return false;
  *type = header.type;
  return true;
}

// Every logon of a type 6 reply must be one the network produced, at its
// address.
bool LogonsAreRight(Network& network, const Bytes& body) {
  if (body.size() < 4) return false;
  size_t at = 4;
  while (at < body.size()) {
    size_t plus = at;
    while (plus < body.size() && body[plus] != '+') ++plus;
    if (plus + 5 > body.size()) return false;
    std::string account(body.begin() + static_cast<std::ptrdiff_t>(at),
                        body.begin() + static_cast<std::ptrdiff_t>(plus));
    uint32_t address;
    std::memcpy(&address, body.data() + plus + 1, 4);
    if (network.ProducedAt(address) != account) return false;
    at = plus + 5;
  }
  return true;
}

void GoodClient(int id, uint16_t port, uint32_t since, Network& network, Figures& figures,
                SteadyClock::time_point end) {
  std::mt19937 rng(static_cast<unsigned>(id) * 7919u + 1);
  int turn = id;
  while (SteadyClock::now() < end && !interrupted) {
    // The request and the answer it must get.
    Bytes request;
    uint8_t type;
    std::string expected;
    int d = static_cast<int>(rng() % kDomains), u = static_cast<int>(rng() % kUsers);
    switch (turn++ % 4) {
      case 0:
        type = 6;
        request = Frame(6, lumisto::peer::LogonsSinceBody(since));
        break;
      case 1:
        type = 1;
        request = Frame(1);
        expected = Network::Users();
        break;
      case 2:
        type = 2;
        request = Frame(2);
        expected = Network::Groups();
        break;
      default:
        type = 5;
        request = Frame(5, lumisto::peer::TextRequestBody(DomainName(d) + "\\" + UserName(u),
                                                          lumisto::kDefaultPayloadKey,
                                                          /*plain=*/rng() % 2 == 0));
        expected = Network::GroupsOfAccount(d, u);
        break;
    }
    auto c = Open(port);
    int asked = 1;
    bool sent = false;
    if (c) {
      switch (rng() % 4) {
        case 0: {  // the header in two writes
          Bytes first(request.begin(), request.begin() + 7),
              rest(request.begin() + 7, request.end());
          sent = Send(*c, first);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          sent = sent && Send(*c, rest);
          break;
        }
        case 1:  // the request and a ping in one write
          sent = Send(*c, Concat(request, Frame(4)));
          asked = 2;
          break;
        default:
          sent = Send(*c, request);
          break;
      }
    }
    uint8_t got = 0;
    Bytes body;
    if (!sent || !Receive(*c, &got, &body)) {
      ++figures.refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    bool right = got == type && (type == 6 ? LogonsAreRight(network, body)
                                           : std::string(body.begin(), body.end()) == expected);
    if (asked == 2) right = right && Receive(*c, &got, &body) && got == 0 && body.empty();
    ++figures.served;
    if (!right) {
      ++figures.wrong;
      std::fprintf(stderr, "lumisto-soak: wrong answer to a type %d request\n", type);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
  }
}

// A body of three containers whose blocks are nothing but copy items: about
// 30 MB that would decode to about 240 MB.
Bytes ExpandingBody() {
  Bytes block = {0, 0, 0, 0, 0xFE, 0xFF, 'a'};
  for (int i = 0; i < 15; ++i) block.insert(block.end(), {0x0F, 0x01});
  while (block.size() + 34 <= lumisto::kMaxContainerBody) {
    block.insert(block.end(), {0xFF, 0xFF});
    for (int i = 0; i < 16; ++i) block.insert(block.end(), {0x0F, 0x01});
  }
  Bytes body;
  lumisto::CScrambler scrambler(lumisto::kDefaultPayloadKey);
  for (int n = 0; n < 3; ++n) {
    body.insert(body.end(), lumisto::kContainerTag,
                lumisto::kContainerTag + sizeof lumisto::kContainerTag);
    char field[32];
    std::snprintf(field, sizeof field, "%11zu", block.size());
    Bytes rest(field, field + lumisto::kContainerLengthField);
    rest.insert(rest.end(), block.begin(), block.end());
    scrambler.Scramble(rest.data(), rest.size());
    body.insert(body.end(), rest.begin(), rest.end());
  }
  return body;
}

// Sleeps up to `seconds`, less when the run ends.
void Hold(int seconds, SteadyClock::time_point end) {
  auto until = std::min(SteadyClock::now() + std::chrono::seconds(seconds), end);
  while (SteadyClock::now() < until && !interrupted)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Connections that hold a worker: a reply never read, a frame trickled, a
// connection that says nothing.
void HoldingAttacker(int id, uint16_t port, Figures& figures, SteadyClock::time_point end) {
  int turn = id;
  while (SteadyClock::now() < end && !interrupted) {
    auto c = Open(port);
    if (!c) {
      Hold(1, end);
      continue;
    }
    switch (turn++ % 3) {
      case 0: {
        Bytes requests;
        for (int i = 0; i < 8; ++i)
          requests = Concat(requests, Frame(6, lumisto::peer::LogonsSinceBody(0)));
        Send(*c, requests);
        Hold(40, end);
        break;
      }
      case 1: {
        Bytes header = Frame(5);
        header[3] = 0x03;  // 1000 bytes promised
        header[4] = 0xE8;
        Send(*c, header);
        for (int i = 0; i < 8; ++i) {
          Hold(5, end);
          Send(*c, Bytes{'x'});
        }
        break;
      }
      default:
        Hold(20, end);
        break;
    }
    ++figures.hostile;
  }
}

// Requests that cost the agent work or memory, malformed and cut frames,
// and peers AllowedServers refuses; none may stop the agent or get more
// than the failure reply.
void BadRequestAttacker(uint16_t port, Figures& figures, SteadyClock::time_point end) {
  const Bytes expanding = Frame(5, ExpandingBody());
  std::mt19937 rng(99);
  int refusedPeer = 0;
  int turn = 0;
  while (SteadyClock::now() < end && !interrupted) {
    switch (turn++ % 8) {
      case 0: {  // would decode to about 240 MB: the failure reply
        auto c = Open(port);
        uint8_t type = 99;
        Bytes body;
        if (c && Send(*c, expanding) && Receive(*c, &type, &body) && type != 0) {
          ++figures.wrong;
          std::fprintf(stderr, "lumisto-soak: an expanding request got type %d\n", type);
        }
        break;
      }
      case 1: {  // random bytes
        auto c = Open(port);
        Bytes junk(1 + rng() % 300);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        if (c) Send(*c, junk);
        break;
      }
      case 2: {  // a body longer than 32 MiB declared, and one of 4 GiB
        auto c = Open(port);
        Bytes header = Frame(rng() % 2 ? 6 : 5);
        header[1] = rng() % 2 ? 0xFF : 0x02;
        header[2] = 0xFF;
        if (c) Send(*c, header);
        break;
      }
      case 3: {  // a type that is not served, after a good ping
        auto c = Open(port);
        if (c) Send(*c, Concat(Frame(4), Frame(static_cast<uint8_t>(7 + rng() % 200))));
        break;
      }
      case 4: {  // a damaged container
        auto c = Open(port);
        Bytes body = lumisto::peer::TextRequestBody("D0\\u1", lumisto::kDefaultPayloadKey, false);
        body[body.size() / 2] ^= 0x5A;
        if (c) Send(*c, Frame(5, body));
        break;
      }
      case 5: {  // half a header, then away
        auto c = Open(port);
        if (c) Send(*c, Bytes{0x4F, 0, 0});
        break;
      }
      default: {  // peers AllowedServers refuses, each from an address of its own
        for (int i = 0; i < 20; ++i) {
          std::string source = "127.0." + std::to_string(2 + refusedPeer / 250) + "." +
                               std::to_string(1 + refusedPeer % 250);
          refusedPeer = (refusedPeer + 1) % 5000;
          auto c = Open(port, source);
        }
        break;
      }
    }
    ++figures.hostile;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// mapping.dat with kPreloaded logons at 10.x.y.z, dated 2022.
std::string PreloadedLogons() {
  std::string file;
  char account[16];
  for (int i = 0; i < kPreloaded; ++i) {
    std::snprintf(account, sizeof account, "PRE\\u%06d", i);
    file += lumisto::testing::LogonFileRecord(
        account, lumisto::testing::OctetsOf(0x0A000000u | static_cast<uint32_t>(i)), 0x62D05E00);
  }
  return file;
}

// Every logon the agent holds: address -> account (type 6 since 0).
bool CacheContents(uint16_t port, std::map<uint32_t, std::string>* held) {
  auto c = Open(port);
  uint8_t type = 0;
  Bytes body;
  if (!c || !Send(*c, Frame(6, lumisto::peer::LogonsSinceBody(0))) || !Receive(*c, &type, &body) ||
      type != 6)
    return false;
  held->clear();
  size_t at = 4;
  while (at < body.size()) {
    size_t plus = at;
    while (plus < body.size() && body[plus] != '+') ++plus;
    if (plus + 5 > body.size()) return false;
    uint32_t address;
    std::memcpy(&address, body.data() + plus + 1, 4);
    (*held)[address] = std::string(body.begin() + static_cast<std::ptrdiff_t>(at),
                                   body.begin() + static_cast<std::ptrdiff_t>(plus));
    at = plus + 5;
  }
  return true;
}

// How many produced logons the cache holds at their address.
long Held(Network& network, uint16_t port) {
  std::map<uint32_t, std::string> held;
  if (!CacheContents(port, &held)) return -1;
  long n = 0;
  for (const auto& [address, account] : network.Produced()) {
    auto it = held.find(address);
    n += it != held.end() && it->second == account;
  }
  return n;
}

void OnSignal(int) { interrupted = true; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::atoi(argv[1]) < 1) {
    std::fprintf(stderr, "usage: lumisto-soak SECONDS\n");
    return 2;
  }
  const int seconds = std::atoi(argv[1]);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lumisto-soak-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "etc");
  int status = 1;
  {
    lumisto::testing::AgentProcess agent(dir.string());
    lumisto::testing::WriteFile(agent.PathOf("etc/config.conf"),
                                "DOMInterval 0\nEXPInterval 0\nMAPInterval 30\nDCQInterval " +
                                    std::to_string(kPollSeconds) +
                                    "\nDOLIgnore TRUE\nIPCLifetime 3600\nMAPLifetime 0\n"
                                    "DOMMode browser\n");
    lumisto::testing::WriteFile(agent.PathOf("etc/ignore.txt"), "");
    lumisto::testing::WriteFile(agent.PathOf("etc/dcenums.txt"), Network::DomainList());
    lumisto::testing::WriteFile(agent.PathOf("etc/mapping.dat"), PreloadedLogons());
    Network network(agent.PathOf("network.json"));
    network.Advance();
    agent.SetRegistry("SimulatedNetwork", agent.PathOf("network.json"));
    agent.SetRegistry("AllowedServers", "127.0.0.1");
    std::string error;
    if (!agent.Start(&error)) {
      std::fprintf(stderr, "lumisto-soak: %s\n", error.c_str());
      std::filesystem::remove_all(dir);
      return 1;
    }
    const uint16_t port = agent.port();
    const uint32_t since = static_cast<uint32_t>(std::time(nullptr)) - 1;
    const auto start = SteadyClock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::printf("lumisto-soak: %d s, %d controllers, %d good clients, 4 hostile clients\n", seconds,
                kDomains * kControllersPerDomain, kGoodClients);
    std::fflush(stdout);

    Figures figures;
    std::vector<std::thread> threads;
    for (int i = 0; i < kGoodClients; ++i)
      threads.emplace_back(GoodClient, i, port, since, std::ref(network), std::ref(figures), end);
    for (int i = 0; i < 3; ++i)
      threads.emplace_back(HoldingAttacker, i, port, std::ref(figures), end);
    threads.emplace_back(BadRequestAttacker, port, std::ref(figures), end);
    uint64_t peak = 0;
    auto nextChange = start + std::chrono::seconds(kPollSeconds);
    while (SteadyClock::now() < end && !interrupted && agent.Running()) {
      if (SteadyClock::now() >= nextChange) {
        network.Advance();
        nextChange += std::chrono::seconds(kPollSeconds);
      }
      peak = std::max(peak, agent.PeakResidentBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (auto& t : threads) t.join();

    // The last sessions are polled (they stay open), resolved and recorded.
    const long produced = static_cast<long>(network.Produced().size());
    long held = -1;
    auto settle = SteadyClock::now() + std::chrono::seconds(6 * kPollSeconds);
    while (!interrupted && agent.Running()) {
      held = Held(network, port);
      if (held == produced || SteadyClock::now() >= settle) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    peak = std::max(peak, agent.PeakResidentBytes());
    const bool running = agent.Running();

    std::printf("requests served: %ld\n", figures.served.load());
    std::printf("wrong answers: %ld\n", figures.wrong.load());
    std::printf("hostile requests survived: %ld\n", running ? figures.hostile.load() : 0L);
    std::printf("logons the network produced: %ld\n", produced);
    std::printf("logons the cache holds: %ld\n", held);
    std::printf("peak resident memory: %.1f MB\n", static_cast<double>(peak) / 1e6);
    std::printf("good requests refused: %ld\n", figures.refused.load());
    bool passed = !interrupted && running && figures.wrong == 0 && held == produced;
    if (!running) std::printf("the agent stopped\n");
    std::printf("checks: %s\n", passed ? "passed" : "FAILED");
    status = passed ? 0 : 1;
    if (agent.Running() && agent.Stop() != 0) status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
