#include "service/data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/path.h"
#include "tests/fakes/fake_file_system.h"
#include "tests/fakes/recording_event_sink.h"
#include "tests/service/service_fixture.h"

namespace lumisto {
namespace {

using platform::OwnFolderResult;
using testing::RecordedEvent;

std::string Path(std::initializer_list<std::string> parts) {
  std::string path;
  for (const auto& part : parts) {
    if (!path.empty()) path += platform::kPathSeparator;
    path += part;
  }
  return path;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class DataFolderTest : public ::testing::Test {
 protected:
  const std::string install_ = Path({"data"});
  const std::string etc_ = Path({"data", "etc"});
  const std::string templates_ = Path({"programs", "templates"});
  testing::FakeFileSystem files_;
  testing::RecordingEventSink events_;
};

// What each answer about the folder leads to: the folder and its etc folder
// are both asked for unless the first is refused.
TEST_F(DataFolderTest, EachFolderAnswerIsReported) {
  struct Case {
    OwnFolderResult result;
    bool usable;
    int type;
    std::string text;
  };
  const Case cases[] = {
      {OwnFolderResult::kReady, true, 0, ""},
      {OwnFolderResult::kNotLimited, true, kEventWarning,
       "Unable to limit the folder data to the service's account and administrators: "
       "SetNamedSecurityInfoA: Access is denied."},
      {OwnFolderResult::kCannotCreate, true, kEventError,
       "Unable to create the folder data: SetNamedSecurityInfoA: Access is denied."},
      {OwnFolderResult::kForeignOwner, false, kEventError,
       "The folder data is not used: SetNamedSecurityInfoA: Access is denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::FakeFileSystem files;
    testing::RecordingEventSink events;
    files.ownFolder = c.result;
    files.ownFolderReason = "SetNamedSecurityInfoA: Access is denied.";
    EXPECT_EQ(PrepareDataFolder(files, events, install_, ""), c.usable);
    if (c.usable) {
      EXPECT_EQ(files.OwnFolders(), (std::vector<std::string>{install_, etc_}));
    } else {
      EXPECT_EQ(files.OwnFolders(), std::vector<std::string>{install_});
    }
    std::vector<RecordedEvent> expected;
    if (c.type != 0) {
      expected.push_back({c.type, c.text});
      // The etc folder's own report names it.
      if (c.usable) {
        std::string etcText = c.text;
        etcText.replace(etcText.find("data"), 4, etc_);
        expected.push_back({c.type, etcText});
      }
    }
    EXPECT_EQ(events.Events(), expected);
  }
}

// A template is copied only where etc has no such file: an administrator's
// file stays as it is, even an empty one.
TEST_F(DataFolderTest, TemplatesFillOnlyMissingFiles) {
  files_.Put(Path({"programs", "templates", "config.conf"}), Bytes("DOMInterval 0\n"));
  files_.Put(Path({"programs", "templates", "dcenums.txt"}), Bytes("# no domain\n"));
  files_.Put(Path({"programs", "templates", "ignore.txt"}), Bytes("# nobody\n"));
  files_.Put(Path({"data", "etc", "config.conf"}), Bytes("DOMInterval 7200\n"));
  files_.Put(Path({"data", "etc", "ignore.txt"}), {});

  EXPECT_TRUE(PrepareDataFolder(files_, events_, install_, templates_));
  EXPECT_EQ(files_.Get(Path({"data", "etc", "config.conf"})), Bytes("DOMInterval 7200\n"));
  EXPECT_EQ(files_.Get(Path({"data", "etc", "dcenums.txt"})), Bytes("# no domain\n"));
  EXPECT_TRUE(files_.Get(Path({"data", "etc", "ignore.txt"})).empty());
  EXPECT_EQ(events_.Events(),
            (std::vector<RecordedEvent>{
                {kEventInformation, "Copied the template " +
                                        Path({"programs", "templates", "dcenums.txt"}) + " to " +
                                        Path({"data", "etc", "dcenums.txt"})}}));

  // Started again, nothing is missing: nothing is copied.
  events_.Clear();
  int replacements = files_.Replacements();
  EXPECT_TRUE(PrepareDataFolder(files_, events_, install_, templates_));
  EXPECT_EQ(files_.Replacements(), replacements);
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(DataFolderTest, TemplatesThatCannotBeCopiedAreReported) {
  files_.Put(Path({"programs", "templates", "config.conf"}), Bytes("DOMInterval 0\n"));
  // No template for dcenums.txt or ignore.txt.
  files_.failReplacements = true;
  EXPECT_TRUE(PrepareDataFolder(files_, events_, install_, templates_));
  auto copyFailure = [&](const char* name, const char* why) {
    return RecordedEvent{kEventWarning, "Unable to copy the template " +
                                            Path({"programs", "templates", name}) + " to " +
                                            Path({"data", "etc", name}) + ": " + why};
  };
  EXPECT_EQ(events_.Events(), (std::vector<RecordedEvent>{
                                  copyFailure("config.conf", "not written"),
                                  copyFailure("dcenums.txt", "No such file or directory"),
                                  copyFailure("ignore.txt", "No such file or directory"),
                              }));
}

// Without TemplateDir (the Linux package, an installation by hand) nothing
// is copied; a folder that must not be used gets no template either.
TEST_F(DataFolderTest, NoTemplatesWithoutTemplateDirOrUsableFolder) {
  files_.Put(Path({"programs", "templates", "config.conf"}), Bytes("DOMInterval 0\n"));
  EXPECT_TRUE(PrepareDataFolder(files_, events_, install_, ""));
  files_.ownFolder = OwnFolderResult::kForeignOwner;
  EXPECT_FALSE(PrepareDataFolder(files_, events_, install_, templates_));
  EXPECT_FALSE(files_.Stamp(Path({"data", "etc", "config.conf"})).exists);
  EXPECT_EQ(files_.Replacements(), 0);
}

// In start-up: the templates are in place before config.conf and ignore.txt
// are read, and a folder that must not be used ends start-up before any
// file is read.
class DataFolderStartupTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    std::filesystem::remove(dir_.PathOf("etc/config.conf"));
    std::filesystem::remove(dir_.PathOf("etc/ignore.txt"));
    registry_.Set("TemplateDir", templates_.path());
    templates_.Write("config.conf",
                     "DOMInterval 0 EXPInterval 0 MAPInterval 45 DCQInterval 5 DOLIgnore TRUE\n"
                     "IPCLifetime 3600 MAPLifetime 0 DOMMode browser\n");
    templates_.Write("ignore.txt", "[svc-lumisto][PC1]\n");
    templates_.Write("dcenums.txt", "");
  }
  testing::TempDir templates_{"templates"};
};

TEST_F(DataFolderStartupTest, TemplatesAreInPlaceBeforeTheFilesAreRead) {
  testing::TestService service(registry_);
  EXPECT_EQ(service.RunUntilRunningThenStop(), 0);
  EXPECT_EQ(service.agent.config.GetMAPInterval(), 45);
  EXPECT_TRUE(service.agent.ignoreList.Contains("svc-lumisto", "PC1"));
  EXPECT_EQ(service.events.Count("Error loading config.conf"), 0);
  EXPECT_EQ(service.events.Count("Error loading ignore.txt"), 0);
  // The paths as the agent makes them from the registry's values. The
  // scratch folders' long names may cut the event's text (256 bytes) in the
  // second path: the copy's own file tells where it went.
  auto copies = [&](const char* name) {
    const std::string from = "Copied the template " + Path({templates_.path(), name}) + " to ";
    const std::string copied = from + Path({dir_.path(), "etc", name});
    int n = 0;
    for (const auto& text : service.events.Texts())
      n += text.size() >= from.size() && copied.compare(0, text.size(), text) == 0;
    return n;
  };
  EXPECT_EQ(copies("config.conf"), 1);
  EXPECT_EQ(copies("ignore.txt"), 1);
  // dcenums.txt was there: kept, not copied.
  EXPECT_EQ(copies("dcenums.txt"), 0);
}

TEST(DataFolderStartup, AFolderOfAnotherAccountEndsStartUp) {
  testing::FakeRegistry registry;
  registry.Set("InstallDir", "data");
  registry.Set("SleepOnBoot", "0");
  registry.Set("AgentPort", "10555");
  const AgentSettings settings = ReadAgentSettings(registry);
  testing::FakeServiceControl scm;
  testing::FakeClock clock;
  testing::FakeThreadStarter threads;
  testing::RecordingEventSink events;
  testing::FakeFileSystem files;
  testing::FakeNetApi net;
  AgentServices services{scm, clock, threads, events, files, &testing::NetworkStarts, net};
  Agent agent{services};
  ServiceHost host{agent, settings};
  files.ownFolder = OwnFolderResult::kForeignOwner;
  files.ownFolderReason = "it belongs to CORP\\mallory (S-1-5-21-1-2-3-1105)";

  EXPECT_EQ(host.Main(), static_cast<int>(ExitCode::kDataFolder));
  EXPECT_EQ(scm.Reports().back().currentState, platform::kServiceStopped);
  EXPECT_EQ(events.Texts(),
            (std::vector<std::string>{"The folder data is not used: it belongs to CORP\\mallory "
                                      "(S-1-5-21-1-2-3-1105)"}));
  EXPECT_EQ(threads.Attempts(), 0);
}

}  // namespace
}  // namespace lumisto
