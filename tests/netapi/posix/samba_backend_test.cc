// The samba backend as the backend choice builds it: what the settings give,
// what is refused, and that the password stays in its file.
#include "netapi/samba/samba_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "netapi/no_network.h"
#include "netapi/samba/samba_net_api.h"
#include "netapi/simulated/simulated_network.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/recording_event_sink.h"
#include "tests/fakes/temp_dir.h"
#include "tests/netapi/scripted_bridge.h"

namespace lumisto::netapi {
namespace {

constexpr const char* kPassword = "Secret-Pa55word";

class SambaBackendTest : public ::testing::Test {
 protected:
  SambaBackendTest() {
    passwordFile_ = dir_.Write("password", std::string(kPassword) + "\n");
    ::chmod(passwordFile_.c_str(), 0600);
    bridge_.Rule({{"op", "sessions"}}, {{"status", 0}, {"sessions", nlohmann::json::array()}});
    BridgeSettings bridge = bridge_.Settings();
    // The scripted bridge reads its script from its first argument; the
    // real one takes none, so the script path goes through a wrapper.
    bridgeProgram_ =
        dir_.Write("bridge", "#!/bin/sh\nexec " + bridge.program + " " + bridge.args[0] + "\n");
    ::chmod(bridgeProgram_.c_str(), 0700);
    Samba();
  }

  // The samba settings that work.
  void Samba() {
    settings_ = NetworkSettings();
    settings_.user = "CORP\\svc";
    settings_.passwordFile = passwordFile_;
    settings_.bridge = bridgeProgram_;
  }
  std::unique_ptr<platform::NetApi> Make() {
    return MakeNetApi(settings_,
                      {*testing::RealSystem().files, events_, testing::RealSystem().threads.get(),
                       testing::RealSystem().launcher.get(), testing::RealSystem().names.get()});
  }
  static bool IsSamba(platform::NetApi* net) { return dynamic_cast<SambaNetApi*>(net) != nullptr; }
  // NetSessionEnum's result on controller dc1.
  static platform::NetStatus Poll(platform::NetApi& net) {
    std::vector<platform::Session> sessions;
    uint32_t resume = 0;
    return net.NetSessionEnum("dc1", &resume, &sessions);
  }

  testing::TempDir dir_;
  testing::ScriptedBridge bridge_{dir_};
  std::string passwordFile_;
  std::string bridgeProgram_;
  NetworkSettings settings_;
  testing::RecordingEventSink events_;
};

TEST_F(SambaBackendTest, TheBackendValueOrTheSimulatedFileChooses) {
  struct Case {
    const char* backend;
    const char* simulated;
    bool samba;
  } cases[] = {
      {"", "", true},           {"", "net.json", false}, {"samba", "net.json", true},
      {"Simulated", "", false}, {"SAMBA", "", true},
  };
  for (const auto& c : cases) {
    Samba();
    settings_.backend = c.backend;
    if (*c.simulated != '\0') settings_.simulatedNetwork = dir_.PathOf(c.simulated);
    auto net = Make();
    EXPECT_EQ(IsSamba(net.get()), c.samba) << c.backend << "/" << c.simulated;
    EXPECT_EQ(dynamic_cast<SimulatedNetApi*>(net.get()) != nullptr, !c.samba) << c.backend;
  }
}

TEST_F(SambaBackendTest, TheSambaBackendLogsOnAsTheAccountAndStartsItsBridge) {
  auto net = Make();
  ASSERT_TRUE(IsSamba(net.get()));
  EXPECT_NE(static_cast<SambaNetApi*>(net.get())->BridgeId(), 0);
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

TEST_F(SambaBackendTest, KerberosNeedsNoPasswordFile) {
  settings_.passwordFile.clear();
  settings_.kerberos = true;
  auto net = Make();
  ASSERT_TRUE(IsSamba(net.get()));
  auto hello = bridge_.Requests("hello");
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(hello[0]["kerberos"], true);
  EXPECT_FALSE(hello[0].contains("passwordFile"));
}

TEST_F(SambaBackendTest, SettingsThatCannotWorkAreReportedAndLeaveNoNetwork) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string event;
  } cases[] = {
      {"readable by others", [this] { ::chmod(passwordFile_.c_str(), 0640); },
       "NetworkPasswordFile " + passwordFile_ +
           " refused: other users have rights to it (mode 0640); only the agent's user may read "
           "it. No controller can be asked"},
      {"missing password file", [this] { settings_.passwordFile = dir_.PathOf("none"); },
       "NetworkPasswordFile " + dir_.PathOf("none") +
           " refused: it cannot be read: No such file or directory; only the agent's user may "
           "read it. No controller can be asked"},
      {"no password file", [this] { settings_.passwordFile.clear(); },
       "NetworkPasswordFile is not set, nor NetworkKerberos to yes: no controller can be asked"},
      {"no domain", [this] { settings_.user = "svc"; },
       "NetworkUser svc does not name an account as DOMAIN\\user: no controller can be asked"},
  };
  for (const auto& c : cases) {
    events_.Clear();
    ::chmod(passwordFile_.c_str(), 0600);
    Samba();
    c.change();
    auto net = Make();
    EXPECT_NE(dynamic_cast<NoNetApi*>(net.get()), nullptr) << c.name;
    EXPECT_EQ(events_.Texts(), std::vector<std::string>{c.event}) << c.name;
    EXPECT_EQ(Poll(*net), platform::kErrorBadNetpath) << c.name;
  }
  // None of them started a bridge.
  EXPECT_TRUE(bridge_.Starts().empty());
}

TEST_F(SambaBackendTest, AMissingBridgeIsReportedAtStartAndEveryCallAnswersUnreachable) {
  settings_.bridge = dir_.PathOf("lumisto-netbridge");
  auto net = Make();
  ASSERT_TRUE(IsSamba(net.get()));
  EXPECT_EQ(Poll(*net), platform::kErrorBadNetpath);
  EXPECT_EQ(Poll(*net), platform::kErrorBadNetpath);
  EXPECT_EQ(events_.Texts(),
            (std::vector<std::string>{
                "Network backend samba: controllers are asked as CORP\\svc (password)",
                "Network bridge " + dir_.PathOf("lumisto-netbridge") +
                    " cannot be started: No such file or directory"}));
}

// Neither NetworkBackend nor SimulatedNetwork set: the samba backend, the
// first of this system's. Without any of its values (a fresh installation)
// that is information; once one of them is set, the account is needed.
TEST(SambaBackendChoice, WithoutSettingsNoControllerIsAskedAndOnlyAHalfSetBackendIsAnError) {
  const std::string kNoAccount =
      "NetworkUser (not set) does not name an account as DOMAIN\\user: no controller can be "
      "asked";
  struct Case {
    const char* name;
    std::function<void(NetworkSettings&)> set;
    int type;
    std::string event;
  } cases[] = {
      {"nothing set", [](NetworkSettings&) {}, kEventInformation,
       "No network backend configured (NetworkBackend and NetworkUser not set): no domain "
       "controller is asked"},
      {"samba named", [](NetworkSettings& s) { s.backend = "samba"; }, kEventError, kNoAccount},
      {"password file only", [](NetworkSettings& s) { s.passwordFile = "/nonexistent/password"; },
       kEventError, kNoAccount},
      {"Kerberos only", [](NetworkSettings& s) { s.kerberos = true; }, kEventError, kNoAccount},
  };
  for (const auto& c : cases) {
    testing::RecordingEventSink events;
    NetworkSettings settings;
    c.set(settings);
    auto net = MakeNetApi(
        settings, {*testing::RealSystem().files, events, testing::RealSystem().threads.get(),
                   testing::RealSystem().launcher.get()});
    ASSERT_NE(net, nullptr) << c.name;
    EXPECT_NE(dynamic_cast<NoNetApi*>(net.get()), nullptr) << c.name;
    std::vector<platform::Session> sessions;
    uint32_t resume = 0;
    EXPECT_EQ(net->NetSessionEnum("DC1", &resume, &sessions), platform::kErrorBadNetpath) << c.name;
    EXPECT_EQ(events.Events(), (std::vector<testing::RecordedEvent>{{c.type, c.event}})) << c.name;
  }
}

}  // namespace
}  // namespace lumisto::netapi
