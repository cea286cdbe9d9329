#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "domains/domains_list.h"
#include "tests/domains/domains_fixture.h"
#include "tests/fakes/fake_file_system.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto {
namespace {

class DomainsListFileTest : public testing::DomainsFixture {
 protected:
  testing::TempDir dir_;
  std::string path_ = dir_.PathOf("dcenums.txt");

  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(DomainsListFileTest, SavedLayout) {
  list_.AddController("CORP", "DC1", true);
  list_.AddController("CORP", "DC2", false);
  list_.AddController("LAB", "LAB DC", true);
  ASSERT_TRUE(list_.Save(path_));
  EXPECT_EQ(Read(),
            "domain \"CORP\"\n{\n"
            "\tdc \"DC1\"\n\t{\n\t\tmonitor TRUE\n\t}\n"
            "\tdc \"DC2\"\n\t{\n\t\tmonitor FALSE\n\t}\n"
            "}\n"
            "domain \"LAB\"\n{\n"
            "\tdc \"LAB DC\"\n\t{\n\t\tmonitor TRUE\n\t}\n"
            "}\n");
}

TEST_F(DomainsListFileTest, SaveThenLoadGivesTheSameList) {
  list_.AddController("CORP", "DC1", true);
  list_.AddController("CORP", "DC2", false);
  list_.AddController("LAB", "LAB DC", false);
  list_.AddController("TEST", "T1", true);
  const std::string before = Summary();
  ASSERT_TRUE(list_.Save(path_));
  const std::string saved = Read();
  {
    RecursiveMutexLock lock(&list_.Lock());
    list_.Clear();
  }
  ASSERT_TRUE(list_.Load(path_));
  EXPECT_EQ(Summary(), before);
  ASSERT_TRUE(list_.Save(path_));
  EXPECT_EQ(Read(), saved);
}

TEST_F(DomainsListFileTest, AnEmptyListSavesAsAnEmptyFile) {
  dir_.Write("dcenums.txt", "old content\n");
  ASSERT_TRUE(list_.Save(path_));
  EXPECT_EQ(Read(), "");
}

TEST_F(DomainsListFileTest, ADomainWithoutANameStopsTheSave) {
  list_.AddController("CORP", "DC1", true);
  list_.AddController("", "DC2", true);
  list_.AddController("LAB", "DC3", true);
  EXPECT_FALSE(list_.Save(path_));
  EXPECT_EQ(Read(), "domain \"CORP\"\n{\n\tdc \"DC1\"\n\t{\n\t\tmonitor TRUE\n\t}\n}\n");
}

TEST_F(DomainsListFileTest, AFileThatCannotBeWrittenStaysAsItWas) {
  list_.AddController("CORP", "DC1", true);
  EXPECT_FALSE(list_.Save(dir_.PathOf("no-such-folder/dcenums.txt")));
  EXPECT_FALSE(list_.Save(""));

  testing::FakeFileSystem files;
  DomainServices services{
      services_.config, services_.clock,  services_.threads,    services_.net,     files,
      services_.names,  services_.events, services_.ignoreList, services_.enqueue, services_.err};
  CDomainsList list(services);
  list.AddController("CORP", "DC1", false);
  files.Put("dcenums.txt", {'o', 'l', 'd'});
  files.failReplacements = true;
  EXPECT_FALSE(list.Save("dcenums.txt"));
  EXPECT_EQ(files.Get("dcenums.txt"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  files.failReplacements = false;
  EXPECT_TRUE(list.Save("dcenums.txt"));
  std::vector<uint8_t> written = files.Get("dcenums.txt");
  EXPECT_EQ(std::string(written.begin(), written.end()),
            "domain \"CORP\"\n{\n\tdc \"DC1\"\n\t{\n\t\tmonitor FALSE\n\t}\n}\n");
}

TEST_F(DomainsListFileTest, Grammar) {
  struct Case {
    const char* label;
    const char* text;
    bool loads;
    const char* list;  // the list afterwards
  } cases[] = {
      {"empty file", "", true, ""},
      {"comments and blank lines only", "# nothing\n\n   # here\n", true, ""},
      {"domain without controllers", "domain \"CORP\"\n{\n}\n", true, "CORP:"},
      {"one line", "domain \"CORP\" { dc \"DC1\" { monitor TRUE } }\n", true, "CORP:DC1+"},
      {"names without quotes, comments, free layout",
       "domain CORP # the main one\n{ dc\nDC1 {\nmonitor\nTRUE\n}\n\tdc \"DC 2\" { monitor "
       "FALSE }\n}\ndomain LAB { }\n",
       true, "CORP:DC1+,DC 2-;LAB:"},
      {"monitor values other than TRUE",
       "domain D { dc A { monitor true } dc B { monitor 1 } dc C { monitor TRUE } }\n", true,
       "D:A-,B-,C+"},
      {"CRLF line ends",
       "domain \"CORP\"\r\n{\r\n\tdc \"DC1\"\r\n\t{\r\n\t\tmonitor TRUE\r\n\t}\r\n}\r\n", true,
       "CORP:DC1+"},
      {"a domain repeated",
       "domain CORP { dc DC1 { monitor TRUE } }\ndomain LAB { }\n"
       "domain CORP { dc DC2 { monitor TRUE } }\n",
       false, "CORP:DC1+;LAB:"},
      {"a controller repeated",
       "domain LAB { }\ndomain CORP { dc DC1 { monitor TRUE } dc DC1 { monitor FALSE } }\n", false,
       ""},
      {"last line without line feed", "domain CORP\n{\n\tdc DC1 { monitor TRUE }\n}", false, ""},
      {"keyword in other case", "Domain CORP { }\n", false, ""},
      {"dc keyword in other case", "domain CORP { DC DC1 { monitor TRUE } }\n", false, ""},
      {"missing brace", "domain CORP dc DC1 { monitor TRUE } }\n", false, ""},
      {"missing monitor", "domain CORP { dc DC1 { TRUE } }\n", false, ""},
      {"missing closing brace of a dc", "domain CORP { dc DC1 { monitor TRUE dc DC2 } }\n", false,
       ""},
      {"end inside a domain", "domain CORP { dc DC1 { monitor TRUE }\n", false, ""},
      {"end after the name", "domain CORP\n", false, ""},
      {"stray token", "CORP { }\n", false, ""},
      {"brace against a word", "domain CORP {dc DC1 { monitor TRUE } }\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    list_.AddController("OLD", "DC0", false);  // emptied by every load that opens its file
    dir_.Write("dcenums.txt", c.text);
    EXPECT_EQ(list_.Load(path_), c.loads);
    EXPECT_EQ(Summary(), c.list);
    RecursiveMutexLock lock(&list_.Lock());
    list_.Clear();
  }
}

// A path that names no readable file fails the load, whatever it names.
TEST_F(DomainsListFileTest, APathThatIsNoReadableFileLeavesTheListUntouched) {
  list_.AddController("CORP", "DC1", true);
  std::filesystem::create_directory(dir_.PathOf("folder.txt"));
  for (const std::string& path :
       {dir_.PathOf("absent.txt"), std::string(), dir_.PathOf("folder.txt")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(list_.Load(path));
    EXPECT_EQ(Summary(), "CORP:DC1+");
  }
}

TEST_F(DomainsListFileTest, LoadedControllersPollAndUnmonitoredOnesAreReported) {
  SetDCQInterval(5);
  SetNetwork({Controller("DC1", "CORP", {{"alice", "PC1"}})});
  clock_.SetRealSleepMs(1);
  dir_.Write("dcenums.txt", "domain CORP { dc DC1 { monitor TRUE } dc DC2 { monitor FALSE } }\n");
  ASSERT_TRUE(list_.Load(path_));
  EXPECT_EQ(err_.str(), "CDomain::AddController CORP cannot StartDomainControllerThread\n");
  EXPECT_EQ(threads_.Started(), 1);
  ASSERT_TRUE(Eventually([&] { return QueuedCount() > 0; }));
  EXPECT_EQ(TakeQueued(), (testing::Queued{{"CORP\\alice", "PC1"}}));
}

// A file that fails after its first blocks started polling threads: the
// list is emptied while those threads run. They must end without touching
// their released controllers (AddressSanitizer, ThreadSanitizer).
using DomainsListFileConcurrency = DomainsListFileTest;
TEST_F(DomainsListFileConcurrency, AFailedLoadStopsTheThreadsItStarted) {
  SetDCQInterval(5);
  SetNetwork({Controller("DC1", "CORP", {{"a", "W1"}}), Controller("DC2", "CORP"),
              Controller("DC3", "LAB")});
  clock_.SetRealSleepMs(1);
  std::string text =
      "domain CORP { dc DC1 { monitor TRUE } dc DC2 { monitor TRUE } }\n"
      "domain LAB { dc DC3 { monitor TRUE } dc DC3 { monitor TRUE } }\n";
  for (int round = 0; round < 20; ++round) {
    dir_.Write("dcenums.txt", text);
    EXPECT_FALSE(list_.Load(path_));
    EXPECT_EQ(Summary(), "");
    threads_.JoinAll();
  }
  EXPECT_EQ(threads_.Attempts(), 60);
}

}  // namespace
}  // namespace lumisto
