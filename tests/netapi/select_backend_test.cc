// Which network the registry's settings give, what is refused, and that the
// password stays in its file.
#include "netapi/select_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "netapi/samba/samba_net_api.h"
#include "platform/child_process.h"
#include "platform/simulated_network.h"
#include "platform/thread.h"
#include "tests/fakes/fake_registry.h"
#include "tests/fakes/recording_event_sink.h"
#include "tests/fakes/temp_dir.h"
#include "tests/netapi/scripted_bridge.h"

namespace lumisto {
namespace {

constexpr const char* kPassword = "Secret-Pa55word";

class SelectBackendTest : public ::testing::Test {
 protected:
  SelectBackendTest() {
    passwordFile_ = dir_.Write("password", std::string(kPassword) + "\n");
    ::chmod(passwordFile_.c_str(), 0600);
    bridge_.Rule({{"op", "sessions"}}, {{"status", 0}, {"sessions", nlohmann::json::array()}});
    netapi::BridgeSettings bridge = bridge_.Settings();
    // The scripted bridge reads its script from its first argument; the
    // real one takes none, so the script path goes through a wrapper.
    bridgeProgram_ =
        dir_.Write("bridge", "#!/bin/sh\nexec " + bridge.program + " " + bridge.args[0] + "\n");
    ::chmod(bridgeProgram_.c_str(), 0700);
  }

  // The samba settings that work.
  void Samba() {
    registry_.Set("NetworkUser", "CORP\\svc");
    registry_.Set("NetworkPasswordFile", passwordFile_);
    registry_.Set("NetworkBridge", bridgeProgram_);
  }
  std::unique_ptr<platform::NetApi> Select() {
    return netapi::SelectNetworkBackend(registry_, events_, launcher_, threads_);
  }
  static bool IsSamba(platform::NetApi* net) {
    return dynamic_cast<netapi::SambaNetApi*>(net) != nullptr;
  }
  static bool IsSimulated(platform::NetApi* net) {
    return dynamic_cast<platform::SimulatedNetApi*>(net) != nullptr;
  }
  // NetSessionEnum's result on controller dc1.
  static platform::NetStatus Poll(platform::NetApi& net) {
    platform::SessionInfo502* buffer = nullptr;
    uint32_t read = 0, total = 0, resume = 0;
    platform::NetStatus status =
        net.NetSessionEnum(u"dc1", nullptr, nullptr, 502, &buffer, platform::kMaxPreferredLength,
                           &read, &total, &resume);
    net.NetApiBufferFree(buffer);
    return status;
  }

  testing::TempDir dir_;
  testing::ScriptedBridge bridge_{dir_};
  std::string passwordFile_;
  std::string bridgeProgram_;
  testing::FakeRegistry registry_;
  testing::RecordingEventSink events_;
  platform::PosixProcessLauncher launcher_;
  platform::PosixThreadStarter threads_;
};

TEST_F(SelectBackendTest, TheBackendValueOrTheSimulatedFileChooses) {
  struct Case {
    const char* backend;    // null: not set
    const char* simulated;  // null: not set
    bool samba;
  } cases[] = {
      {nullptr, nullptr, true},      {nullptr, "net.json", false}, {"samba", "net.json", true},
      {"Simulated", nullptr, false}, {"SAMBA", nullptr, true},
  };
  for (const auto& c : cases) {
    registry_ = testing::FakeRegistry();
    Samba();
    if (c.backend) registry_.Set("NetworkBackend", c.backend);
    if (c.simulated) registry_.Set("SimulatedNetwork", dir_.PathOf(c.simulated));
    auto net = Select();
    EXPECT_EQ(IsSamba(net.get()), c.samba) << (c.backend ? c.backend : "-");
    EXPECT_EQ(IsSimulated(net.get()), !c.samba) << (c.backend ? c.backend : "-");
  }
}

TEST_F(SelectBackendTest, TheSambaBackendLogsOnAsTheAccountAndStartsItsBridge) {
  Samba();
  auto net = Select();
  ASSERT_TRUE(IsSamba(net.get()));
  EXPECT_NE(static_cast<netapi::SambaNetApi*>(net.get())->BridgeId(), 0);
  EXPECT_EQ(Poll(*net), platform::kNerrSuccess);
  EXPECT_EQ(events_.Texts(),
            std::vector<std::string>{
                "Network backend samba: controllers are asked as CORP\\svc (password)"});
  auto hello = bridge_.Requests("hello");
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(hello[0]["user"], "CORP\\svc");
  EXPECT_EQ(hello[0]["passwordFile"], passwordFile_);
  EXPECT_EQ(hello[0]["kerberos"], false);
  // The password is read by the bridge from its file: it is on no command
  // line, in no environment, in no request and in no event.
  EXPECT_EQ(bridge_.Log().find(kPassword), std::string::npos);
  for (const auto& text : events_.Texts()) EXPECT_EQ(text.find(kPassword), std::string::npos);
}

TEST_F(SelectBackendTest, KerberosNeedsNoPasswordFile) {
  Samba();
  registry_.Remove("NetworkPasswordFile");
  registry_.Set("NetworkKerberos", "yes");
  auto net = Select();
  ASSERT_TRUE(IsSamba(net.get()));
  auto hello = bridge_.Requests("hello");
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(hello[0]["kerberos"], true);
  EXPECT_FALSE(hello[0].contains("passwordFile"));
}

TEST_F(SelectBackendTest, SettingsThatCannotWorkAreReportedAndLeaveNoNetwork) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string event;
  } cases[] = {
      {"readable by others", [this] { ::chmod(passwordFile_.c_str(), 0640); },
       "NetworkPasswordFile " + passwordFile_ +
           " refused: other users have rights to it (mode 0640); only the agent's user may read "
           "it. No controller can be asked"},
      {"missing password file",
       [this] { registry_.Set("NetworkPasswordFile", dir_.PathOf("none")); },
       "NetworkPasswordFile " + dir_.PathOf("none") +
           " refused: it cannot be read: No such file or directory; only the agent's user may "
           "read it. No controller can be asked"},
      {"no password file", [this] { registry_.Remove("NetworkPasswordFile"); },
       "NetworkPasswordFile is not set, nor NetworkKerberos to yes: no controller can be asked"},
      {"no domain", [this] { registry_.Set("NetworkUser", "svc"); },
       "NetworkUser svc does not name an account as DOMAIN\\user: no controller can be asked"},
      {"unknown backend", [this] { registry_.Set("NetworkBackend", "browser"); },
       "NetworkBackend browser is neither samba nor simulated: no controller can be asked"},
  };
  for (const auto& c : cases) {
    registry_ = testing::FakeRegistry();
    events_.Clear();
    ::chmod(passwordFile_.c_str(), 0600);
    Samba();
    c.change();
    auto net = Select();
    EXPECT_TRUE(IsSimulated(net.get())) << c.name;
    EXPECT_EQ(events_.Texts(), std::vector<std::string>{c.event}) << c.name;
    EXPECT_EQ(Poll(*net), platform::kErrorBadNetpath) << c.name;
  }
  // None of them started a bridge.
  EXPECT_TRUE(bridge_.Starts().empty());
}

TEST_F(SelectBackendTest, AMissingBridgeIsReportedAtStartAndEveryCallAnswersUnreachable) {
  Samba();
  registry_.Set("NetworkBridge", dir_.PathOf("lumisto-netbridge"));
  auto net = Select();
  ASSERT_TRUE(IsSamba(net.get()));
  EXPECT_EQ(Poll(*net), platform::kErrorBadNetpath);
  EXPECT_EQ(Poll(*net), platform::kErrorBadNetpath);
  EXPECT_EQ(events_.Texts(),
            (std::vector<std::string>{
                "Network backend samba: controllers are asked as CORP\\svc (password)",
                "Network bridge " + dir_.PathOf("lumisto-netbridge") +
                    " cannot be started: No such file or directory"}));
}

}  // namespace
}  // namespace lumisto
