// The agent's process as a service manager sees it: the exit status of a
// start-up that fails, the stop that saves the logon cache, a stop during
// the boot delay, and the words of each status report (sd_notify).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/agent_fixture.h"

namespace lumisto {
namespace {

// A service manager's notification socket: an abstract datagram socket of
// the test's own, named by NOTIFY_SOCKET in the agent's environment.
class NotifySocket {
 public:
  NotifySocket() {
    static std::atomic<int> counter{0};
    name_ = "@lumisto-notify-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The abstract namespace: a NUL, then the name without its '@'.
    name_.copy(address.sun_path + 1, name_.size() - 1, 1);
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }
  const std::string& name() const { return name_; }

  // Every message received so far, in order.
  const std::vector<std::string>& Messages() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) messages_.emplace_back(buffer, n);
    return messages_;
  }
  // The STATUS= words of every message so far.
  std::vector<std::string> Statuses() {
    std::vector<std::string> statuses;
    for (const std::string& m : Messages()) {
      std::istringstream lines(m);
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("STATUS=", 0) == 0) statuses.push_back(line.substr(7));
    }
    return statuses;
  }
  // Waits (up to ten seconds) for a status of these words.
  bool WaitForStatus(const std::string& words) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      for (const std::string& s : Statuses())
        if (s == words) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
  std::vector<std::string> messages_;
};

class ServiceEndToEnd : public testing::AgentEndToEnd {
 protected:
  void SetUp() override {
    dir_.Write("etc/config.conf",
               "DOMInterval 0\nEXPInterval 0\nMAPInterval 3600\nDCQInterval 5\nDOLIgnore TRUE\n"
               "IPCLifetime 0\nMAPLifetime 0\nDOMMode browser\n");
    dir_.Write("etc/ignore.txt", "");
    dir_.Write("etc/dcenums.txt", "domain CORP { dc DC1 { monitor TRUE } }\n");
    dir_.Write("etc/mapping.dat", "");
  }
};

// A start-up that ends early exits with its kind's status, so that systemd's
// Restart=on-failure starts it again.
TEST_F(ServiceEndToEnd, AFailedStartExitsWithItsStatus) {
  struct Case {
    const char* name;
    bool registryFile;
    const char* event;
    int status;
  } cases[] = {
      {"no registry file", false, "Unable to get installation directory.", 78},
      {"no InstallDir", true, "Unable to get installation directory.", 78},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir(c.name);
    testing::AgentProcess agent(dir.path());
    agent.RemoveRegistry("InstallDir");
    if (!c.registryFile) agent.SetNoRegistryFile();
    std::string error;
    ASSERT_TRUE(agent.Launch(&error)) << error;
    EXPECT_EQ(agent.WaitForExit(20), c.status) << agent.EventLog();
    EXPECT_EQ(agent.CountEvent(c.event), 1) << agent.EventLog();
    EXPECT_EQ(agent.CountEvent("KORVANE Lumisto was stopped."), 0);
  }
}

// A stop records what the agent has seen: a logon made while it ran (long
// before its MAPInterval) is in mapping.dat after SIGTERM, and served after
// a restart though no controller reports it any more; SIGINT saves too.
TEST_F(ServiceEndToEnd, AStopSavesTheLogonsAndARestartServesThem) {
  const std::string network = dir_.PathOf("network.json");
  auto writeNetwork = [&](const std::string& sessions) {
    dir_.Write("network.json.new",
               "{\"controllers\": [{\"name\": \"DC1\", \"domain\": \"CORP\", "
               "\"sessions\": [" +
                   sessions + "]}]}");
    ASSERT_EQ(std::rename(dir_.PathOf("network.json.new").c_str(), network.c_str()), 0);
  };
  // Every name the agent resolves is in this hosts file.
  dir_.Write("hosts", "127.0.0.51 WS1\n127.0.0.52 WS2\n");
  agent_.SetRegistry("SimulatedNetwork", network);
  agent_.SetEnvironment("LD_PRELOAD", "libnss_wrapper.so");
  agent_.SetEnvironment("NSS_WRAPPER_HOSTS", dir_.PathOf("hosts"));
  auto waitForLogon = [&](const std::string& line) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      if (Query("logons").out.find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  };

  writeNetwork("{\"user\": \"alice\", \"client\": \"WS1\"}");
  StartAgent();
  ASSERT_TRUE(waitForLogon("CORP\\alice\t127.0.0.51")) << agent_.EventLog();
  EXPECT_EQ(testing::ReadFile(dir_.PathOf("etc/mapping.dat")), "");
  EXPECT_EQ(agent_.Stop(SIGTERM), 0);
  EXPECT_NE(testing::ReadFile(dir_.PathOf("etc/mapping.dat")).find("CORP\\alice+"),
            std::string::npos);
  EXPECT_EQ(agent_.CountEvent("KORVANE Lumisto was stopped."), 1);

  writeNetwork("{\"user\": \"bob\", \"client\": \"WS2\"}");
  StartAgent();
  EXPECT_NE(Query("logons").out.find("CORP\\alice\t127.0.0.51"), std::string::npos);
  ASSERT_TRUE(waitForLogon("CORP\\bob\t127.0.0.52")) << agent_.EventLog();
  EXPECT_EQ(agent_.Stop(SIGINT), 0);
  std::string saved = testing::ReadFile(dir_.PathOf("etc/mapping.dat"));
  EXPECT_NE(saved.find("CORP\\alice+"), std::string::npos);
  EXPECT_NE(saved.find("CORP\\bob+"), std::string::npos);
}

#ifdef LUMISTO_TEST_NOTIFY
// The words systemd shows in `systemctl status`: each start-up step by
// name, "running" once running (never a checkpoint number), the stop's
// steps, and how the service stopped.
TEST_F(ServiceEndToEnd, StatusNamesEachStepThenRunning) {
  NotifySocket notify;
  ASSERT_TRUE(notify.bound());
  agent_.SetEnvironment("NOTIFY_SOCKET", notify.name());
  StartAgent();
  ASSERT_TRUE(notify.WaitForStatus("running"));
  EXPECT_EQ(agent_.Stop(), 0);
  std::vector<std::string> statuses = notify.Statuses();
  const std::vector<std::string> expected = {"starting: starting the network system",
                                             "starting: creating the stop event",
                                             "starting: boot delay",
                                             "starting: reading the registry",
                                             "starting: loading config.conf",
                                             "starting: loading mapping.dat",
                                             "starting: loading ignore.txt",
                                             "starting: starting domain discovery",
                                             "starting: starting the resolvers",
                                             "starting: starting the listener",
                                             "starting: starting the cache threads",
                                             "running",
                                             "stopping",
                                             "stopping: saving mapping.dat",
                                             "stopped"};
  EXPECT_EQ(statuses, expected);
  const std::vector<std::string>& messages = notify.Messages();
  for (const std::string& m : messages) EXPECT_EQ(m.find("checkpoint"), std::string::npos) << m;
  EXPECT_EQ(messages[11], "READY=1\nSTATUS=running");
  EXPECT_EQ(messages[12], "STOPPING=1\nSTATUS=stopping\nEXTEND_TIMEOUT_USEC=30000000");
}

// A stop while the agent sleeps its boot delay ends it at once, with 0:
// nothing was served, nothing to save.
TEST_F(ServiceEndToEnd, AStopDuringTheBootDelayEndsTheAgent) {
  NotifySocket notify;
  ASSERT_TRUE(notify.bound());
  agent_.SetEnvironment("NOTIFY_SOCKET", notify.name());
  agent_.SetRegistry("SleepOnBoot", "600");
  std::string error;
  ASSERT_TRUE(agent_.Launch(&error)) << error;
  ASSERT_TRUE(notify.WaitForStatus("starting: boot delay of 600 s (SleepOnBoot)"));
  EXPECT_EQ(agent_.Stop(), 0);
  EXPECT_EQ(notify.Statuses().back(), "stopped");
  EXPECT_EQ(agent_.CountEvent("KORVANE Lumisto was stopped."), 1);
  EXPECT_EQ(agent_.CountEvent("KORVANE Lumisto started succesfully."), 0);
}

TEST_F(ServiceEndToEnd, AFailedStartSaysWhyInItsStatus) {
  NotifySocket notify;
  ASSERT_TRUE(notify.bound());
  agent_.SetEnvironment("NOTIFY_SOCKET", notify.name());
  agent_.RemoveRegistry("InstallDir");
  std::string error;
  ASSERT_TRUE(agent_.Launch(&error)) << error;
  EXPECT_EQ(agent_.WaitForExit(20), 78);
  EXPECT_EQ(notify.Statuses().back(),
            "stopped: no installation directory in the registry (exit status 78)");
}
#endif

}  // namespace
}  // namespace lumisto
