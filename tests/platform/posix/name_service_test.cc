#include "platform/posix/name_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "tests/fakes/posix/isolated_run.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto::platform {
namespace {

TEST(PosixNameService, HostNameIsTheMachines) {
  PosixNameService names;
  char name[128];
  ASSERT_EQ(names.GetHostName(name, sizeof name), 0);
  EXPECT_GT(std::string(name).size(), 0u);
  EXPECT_EQ(names.GetHostName(name, 1), -1);
}

// A name server on 127.0.0.1:53 for the isolated child: it answers A
// questions for fast.lumisto.test at once (10.9.8.7), holds those for
// slow.lumisto.test until released (10.9.8.6), and answers every other
// question "no such name". A held question is answered after ten seconds
// whatever happens, so that a look-up that waits on it cannot hang the
// test.
class NameServer {
 public:
  NameServer() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(53);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ =
        socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    if (bound_) thread_ = std::thread([this] { Serve(); });
  }
  ~NameServer() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) ::close(socket_);
  }
  bool bound() const { return bound_; }

  // Waits until the slow question has arrived.
  void WaitForSlowQuestion() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  bool Released() {
    std::lock_guard<std::mutex> lock(mu_);
    return released_;
  }

 private:
  struct Question {
    std::string name;  // dotted, lower case
    uint16_t type = 0;
    size_t end = 0;  // of the question section
  };

  static bool Parse(const uint8_t* q, size_t n, Question* question) {
    size_t at = 12;
    while (at < n && q[at] != 0) {
      size_t label = q[at++];
      if (label > 63 || at + label > n) return false;
      if (!question->name.empty()) question->name += '.';
      for (size_t i = 0; i < label; ++i)
        question->name += static_cast<char>(std::tolower(q[at + i]));
      at += label;
    }
    if (at + 5 > n) return false;
    question->type = static_cast<uint16_t>(q[at + 1] << 8 | q[at + 2]);
    question->end = at + 5;
    return true;
  }

  // The answer to `query`: one A record of `address` (network order), or
  // "no such name" when `address` is 0.
  static std::string Answer(const uint8_t* query, const Question& question, uint32_t address) {
    std::string reply(reinterpret_cast<const char*>(query), question.end);
    const bool found = address != 0 && question.type == 1;
    reply[2] = static_cast<char>(0x81);                        // a response, recursion desired
    reply[3] = static_cast<char>(address != 0 ? 0x80 : 0x83);  // recursion available; rcode
    reply[6] = 0;
    reply[7] = found ? 1 : 0;  // answers
    reply[8] = reply[9] = reply[10] = reply[11] = 0;
    if (found) {
      const char record[] = {'\xc0', '\x0c', 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
      reply.append(record, sizeof record);
      reply.append(reinterpret_cast<const char*>(&address), 4);
    }
    return reply;
  }

  void Serve() {
    std::string heldReply;
    sockaddr_in heldPeer{};
    std::chrono::steady_clock::time_point heldSince;
    while (!done_) {
      pollfd p{socket_, POLLIN, 0};
      if (::poll(&p, 1, 10) == 1) {
        uint8_t query[512];
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        ssize_t n = ::recvfrom(socket_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&peer),
                               &peerLength);
        Question question;
        if (n >= 12 && Parse(query, static_cast<size_t>(n), &question)) {
          if (question.name == "slow.lumisto.test") {
            heldReply = Answer(query, question, inet_addr("10.9.8.6"));
            heldPeer = peer;
            heldSince = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(mu_);
            held_ = true;
            cv_.notify_all();
          } else {
            uint32_t address = question.name == "fast.lumisto.test" ? inet_addr("10.9.8.7") : 0;
            Send(Answer(query, question, address), peer);
          }
        }
      }
      if (!heldReply.empty() &&
          (Released() || std::chrono::steady_clock::now() - heldSince > std::chrono::seconds(10))) {
        Release();
        Send(heldReply, heldPeer);
        heldReply.clear();
      }
    }
  }

  void Send(const std::string& reply, const sockaddr_in& peer) {
    ::sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
             sizeof peer);
  }

  int socket_ = -1;
  bool bound_ = false;
  std::atomic<bool> done_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
};

// The first look-up of the process waits for a slow name server; another
// look-up, made meanwhile by another thread, is answered without waiting
// for it. Run in a child with a network and mounts of its own, whose
// resolver asks only the name server above.
TEST(PosixNameServiceConcurrency, ASlowLookUpHoldsUpNoOther) {
  if (!testing::Isolated()) {
    testing::TempDir dir;
    std::string resolv =
        dir.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    std::string nsswitch = dir.Write("nsswitch.conf", "passwd: files\ngroup: files\nhosts: dns\n");
    int status =
        testing::RunIsolated({"PosixNameServiceConcurrency.ASlowLookUpHoldsUpNoOther",
                              dir.path(),
                              "",
                              {{resolv, "/etc/resolv.conf"}, {nsswitch, "/etc/nsswitch.conf"}},
                              {}});
    if (status == testing::kNoIsolation) GTEST_SKIP() << "no private network and mounts";
    EXPECT_EQ(status, 0) << "the isolated run failed (its output is above)";
    return;
  }

  NameServer server;
  ASSERT_TRUE(server.bound());
  PosixNameService names;
  uint32_t slowAddress = 0;
  bool slowFound = false;
  std::thread slow([&] { slowFound = names.ResolveIpv4("slow.lumisto.test", &slowAddress); });
  server.WaitForSlowQuestion();

  uint32_t fastAddress = 0;
  EXPECT_TRUE(names.ResolveIpv4("fast.lumisto.test", &fastAddress));
  EXPECT_FALSE(server.Released()) << "the second look-up waited for the first";
  server.Release();
  slow.join();
  EXPECT_TRUE(slowFound);
  EXPECT_EQ(slowAddress, inet_addr("10.9.8.6"));
  EXPECT_EQ(fastAddress, inet_addr("10.9.8.7"));
}

}  // namespace
}  // namespace lumisto::platform
