// `Lumisto --check`, `--version`, `--help` as an administrator runs them:
// the real program on copies of the example installation and of the
// package's files, good and broken one line at a time.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/agent_process.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

namespace fs = std::filesystem;

// What one run of the program did.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the agent with `arguments`, its registry file `registry` (none when
// empty) and an event log file named `eventLog`.
Ran RunAgent(const std::string& arguments, const std::string& registry = "",
             const std::string& eventLog = "") {
  static int counter = 0;
  std::string base = ::testing::TempDir() + "lumisto-check-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter++);
  // Bounded: a program that took the options for a start would run on.
  std::string command = "timeout 30 env -u NOTIFY_SOCKET LUMISTO_REGISTRY='" + registry +
                        "' LUMISTO_EVENTLOG='" + eventLog + "' " + LUMISTO_BIN_DIR + "/Lumisto " +
                        arguments + " >" + base + ".out 2>" + base + ".err";
  Ran run;
  int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = testing::ReadFile(base + ".out");
  run.err = testing::ReadFile(base + ".err");
  fs::remove(base + ".out");
  fs::remove(base + ".err");
  return run;
}

// Every file below `dir` with its size and time of change.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> Snapshot(const std::string& dir) {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file())
      files[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
  }
  return files;
}

// Replaces the first `find` in `text` by `replace`, or appends `replace`
// when `find` is empty; the line (from 1) the change stands on.
int Change(std::string* text, const std::string& find, const std::string& replace) {
  size_t at = find.empty() ? text->size() : text->find(find);
  if (at == std::string::npos) return 0;
  text->replace(at, find.size(), replace);
  return 1 +
         static_cast<int>(std::count(text->begin(), text->begin() + static_cast<long>(at), '\n'));
}

// An installation to check: its files copied into a temporary folder, the
// registry file's InstallDir pointed at it.
struct Installation {
  const char* name;
  std::string registrySource;
  std::string etcSource;           // a folder
  std::vector<std::string> extra;  // files beside etc/ (the simulated network)
};

class AgentCheck : public ::testing::TestWithParam<Installation> {
 protected:
  void SetUp() override {
    const Installation& in = GetParam();
    fs::create_directories(dir_.PathOf("etc"));
    for (const auto& entry : fs::directory_iterator(in.etcSource))
      fs::copy_file(entry.path(), dir_.PathOf("etc/" + entry.path().filename().string()));
    for (const auto& extra : in.extra)
      fs::copy_file(extra, dir_.PathOf(fs::path(extra).filename().string()));
    std::string reg = testing::ReadFile(in.registrySource);
    size_t at;
    while ((at = reg.find("@INSTALL_DIR@")) != std::string::npos) reg.replace(at, 13, dir_.path());
    at = reg.find("\nInstallDir=");
    ASSERT_NE(at, std::string::npos);
    reg.replace(at + 12, reg.find('\n', at + 1) - at - 12, dir_.path());
    registry_ = dir_.Write("lumisto.reg", reg);
  }

  Ran Check() { return RunAgent("--check", registry_, dir_.PathOf("events.log")); }

  testing::TempDir dir_;
  std::string registry_;
};

TEST_P(AgentCheck, TheInstallationAsShippedPassesAndNothingIsTouched) {
  auto before = Snapshot(dir_.path());
  Ran run = Check();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("config.conf: " + dir_.PathOf("etc/config.conf")), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("DOMInterval         0"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n0 errors, "), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("error: "), std::string::npos) << run.err;
  // Nothing written, not even the event log.
  EXPECT_EQ(Snapshot(dir_.path()), before);
  EXPECT_FALSE(fs::exists(dir_.PathOf("events.log")));
}

// One line of one file broken at a time: the problem names the file and the
// line, the check fails (an error) or passes with a warning.
TEST_P(AgentCheck, ABrokenLineIsNamedWithItsFileAndLine) {
  struct Case {
    const char* file;  // below the installation
    const char* find;  // "" appends
    const char* replace;
    const char* problem;  // what follows "FILE:LINE: " on the error stream
    bool error;
  };
  const Case cases[] = {
      {"etc/config.conf", "MAPInterval ", "MAPInterval x", "expected a number after MAPInterval",
       true},
      {"etc/config.conf", "DOMInterval", "DOMinterval",
       "unknown keyword \"DOMinterval\" (did you mean DOMInterval?)", true},
      {"etc/config.conf", "", "DCQInterval 5\n", "DCQInterval given again", false},
      {"etc/ignore.txt", "", "[svc-backup][SRV1\n",
       "expected ] to close the computer name \"SRV1\"", true},
      {"etc/ignore.txt", "", "svc-backup\n", "expected a name in square brackets", true},
      {"etc/dcenums.txt", "", "domain NEWDOM { dc DC1 { monitor yes } }\n",
       "expected TRUE or FALSE after monitor in dc DC1", false},
      {"etc/dcenums.txt", "", "domain NEWDOM { dc DC1 { Monitor TRUE } }\n",
       "expected monitor in dc DC1, found \"Monitor\"", true},
      {"lumisto.reg", "AgentPort=", "AgentPort=port", "expected a number after AgentPort=", true},
      {"lumisto.reg", "", "InstallDri=/tmp\n", "unknown value name \"InstallDri\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.replace);
    const std::string path = dir_.PathOf(c.file);
    const std::string good = testing::ReadFile(path);
    std::string broken = good;
    int line = Change(&broken, c.find, c.replace);
    if (c.find[0] == '\0' && !good.empty() && good.back() != '\n') ++line;
    ASSERT_GT(line, 0);
    testing::WriteFile(path, broken);
    Ran run = Check();
    testing::WriteFile(path, good);
    std::string place = path + ":" + std::to_string(line) + ": ";
    EXPECT_NE(run.err.find(place + c.problem), std::string::npos) << place << "\n" << run.err;
    EXPECT_EQ(run.status, c.error ? 1 : 0) << run.err;
    EXPECT_FALSE(fs::exists(dir_.PathOf("events.log")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    , AgentCheck,
    ::testing::Values(Installation{"Example",
                                   LUMISTO_SOURCE_DIR "/example/lumisto.reg",
                                   LUMISTO_SOURCE_DIR "/example/etc",
                                   {LUMISTO_SOURCE_DIR "/example/network.json"}},
                      Installation{"Package",
                                   LUMISTO_SOURCE_DIR "/packaging/lumisto.reg",
                                   LUMISTO_SOURCE_DIR "/packaging/etc",
                                   {}}),
    [](const ::testing::TestParamInfo<Installation>& info) { return info.param.name; });

TEST(AgentCommandLine, VersionHelpAndWrongArguments) {
  Ran version = RunAgent("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("Lumisto ", 0), 0u) << version.out;
  EXPECT_EQ(version.out.find('\n'), version.out.size() - 1);

  Ran help = RunAgent("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--check", "--version", "--help"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;

  for (const char* wrong : {"--chek", "--check --version", "start"}) {
    SCOPED_TRACE(wrong);
    Ran run = RunAgent(wrong);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Lumisto --help"), std::string::npos) << run.err;
  }
}

// Without a registry the check says so and fails, as start-up would.
TEST(AgentCommandLine, CheckWithoutARegistry) {
  testing::TempDir dir;
  Ran run = RunAgent("--check", dir.PathOf("missing.reg"), dir.PathOf("events.log"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("error: Unable to get installation directory."), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(dir.PathOf("events.log")));
}

}  // namespace
}  // namespace lumisto
