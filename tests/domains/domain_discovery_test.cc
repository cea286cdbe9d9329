// Domain discovery: the passes that find domains and controllers through the
// security policy or the browser, the discovery thread in both modes, and
// the teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/domains/discovery_fixture.h"

namespace lumisto {
namespace {

using netapi::SimulatedController;
using netapi::SimulatedNetwork;
using testing::RecordedEvent;
using testing::ScriptedNet;

const std::string kOpenPolicyError = "[DomainDiscovery, GetPolicyHandle], OpenPolicy error\n";
const std::string kTrustedError =
    "[DomainDiscovery, EnumTrustedDomains], LsaEnumerateTrustedDomains error\n";
const std::string kNameTooLong =
    "[DomainDiscovery, EnumTrustedDomains], Name too long for string buffer\n";

std::string NoBrowser(const std::string& domain) {
  return "EnumDomainsControllers: ERROR_NO_BROWSER_SERVERS_FOUND while trying to get Domain "
         "Controllers from " +
         domain;
}
std::string BrowserError(int result, const std::string& domain) {
  return "EnumDomainsControllers: error " + std::to_string(result) +
         " while trying to get Domain Controllers from " + domain;
}

SimulatedController Server(std::string name, std::string domain, uint32_t type) {
  SimulatedController c;
  c.name = std::move(name);
  c.domain = std::move(domain);
  c.type = type;
  return c;
}

// Three domains with their controllers, and one more the policy does not
// trust.
std::vector<SimulatedController> ThreeDomains() {
  return {Server("DC1", "CORP", 8),   Server("DC2", "CORP", 16),
          Server("PRINT", "CORP", 2),  // a member server: not a controller
          Server("LABDC", "LAB", 8),  Server("TESTDC", "TEST", 24),
          Server("XDC", "OTHER", 8)};
}

// A discovery pass over the network of ThreeDomains() with the trust and
// browser answers `fill` gives, and what it leaves: the list and the events.
struct PassCase {
  const char* name;
  std::function<void(SimulatedNetwork&)> fill;
  std::string list;
  std::vector<RecordedEvent> events;
};

class Discovery : public testing::DiscoveryFixture {
 protected:
  // The network of ThreeDomains() with the given trust and browser answers.
  void SetNetwork(const std::function<void(SimulatedNetwork&)>& fill, uint32_t pageSize = 0) {
    SimulatedNetwork n;
    n.pageSize = pageSize;
    n.controllers = ThreeDomains();
    fill(n);
    net_.Set(std::move(n));
  }
  // Runs `pass` on an empty list over the network of `c`.
  void CheckPass(const PassCase& c, void (*pass)(DomainDiscovery&), uint32_t pageSize = 0) {
    ClearList();
    events_.Clear();
    SetNetwork(c.fill, pageSize);
    pass(discovery_);
    EXPECT_EQ(Summary(), c.list);
    EXPECT_EQ(events_.Events(), c.events);
  }
};

TEST_F(Discovery, TrustedDomainsAndTheirControllersAreAdded) {
  for (uint32_t pageSize : {0u, 1u, 2u}) {
    SCOPED_TRACE(pageSize);
    ClearList();
    SetNetwork([](SimulatedNetwork& n) { n.trustedDomains = {"CORP", "LAB", "TEST"}; }, pageSize);
    EnumTrustedDomains(discovery_);
    EXPECT_EQ(Summary(), "CORP:DC1+,DC2+;LAB:LABDC+;TEST:TESTDC+");
    EXPECT_EQ(events_.Events(), std::vector<RecordedEvent>{});
  }
}

TEST_F(Discovery, TrustedDomainFailures) {
  const std::string tooLong(128, 'X');
  const std::string longest(127, 'Y');
  std::string accented127, accented126AndEmoji = "\U0001F600";
  for (int i = 0; i < 127; ++i) accented127 += "\u00e9";
  for (int i = 0; i < 126; ++i) accented126AndEmoji += "\u00e9";
  const PassCase cases[] = {
      {"the policy cannot be opened",
       [](SimulatedNetwork& n) {
         n.openPolicyStatus = platform::kStatusRpcServerUnavailable;
         n.trustedDomains = {"CORP"};
       },
       "",
       {{kEventError, kOpenPolicyError}, {kEventError, kTrustedError}}},
      {"the trusted domains cannot be listed",
       [](SimulatedNetwork& n) {
         n.trustedDomainsStatus = 0xC0000022;
         n.trustedDomains = {"CORP"};
       },
       "",
       {{kEventError, kTrustedError}}},
      {"no trusted domain", [](SimulatedNetwork&) {}, "", {}},
      {"a trusted domain without controllers is not added",
       [](SimulatedNetwork& n) {
         n.trustedDomains = {"EMPTY", "LAB"};
       },
       "LAB:LABDC+",
       {}},
      {"a domain without a browser",
       [](SimulatedNetwork& n) {
         n.trustedDomains = {"CORP", "LAB"};
         n.statusFor["LAB"] = platform::kErrorNoBrowserServersFound;
       },
       "CORP:DC1+,DC2+",
       {{kEventWarning, NoBrowser("LAB")}}},
      {"a domain whose controllers cannot be listed",
       [](SimulatedNetwork& n) {
         n.trustedDomains = {"CORP", "LAB"};
         n.statusFor["CORP"] = 53;
       },
       "LAB:LABDC+",
       {{kEventWarning, BrowserError(53, "CORP")}}},
      // 128 characters do not fit: that name is reported and passed over,
      // the other domains go on.
      {"a name of 128 characters",
       [&](SimulatedNetwork& n) {
         n.trustedDomains = {"CORP", tooLong, longest, "LAB"};
         n.controllers.push_back(Server("LONGDC", tooLong, 8));
         n.controllers.push_back(Server("YDC", longest, 8));
       },
       "CORP:DC1+,DC2+;" + longest + ":YDC+;LAB:LABDC+",
       {{kEventError, kNameTooLong}}},
      // Counted as the platform counts them, in UTF-16 units: 127 "é" fit
      // (254 bytes of UTF-8), 126 "é" and a character past the basic plane
      // (two units) do not.
      {"names counted in UTF-16 units",
       [&](SimulatedNetwork& n) {
         n.trustedDomains = {accented127, accented126AndEmoji};
         n.controllers.push_back(Server("ADC", accented127, 8));
         n.controllers.push_back(Server("EDC", accented126AndEmoji, 8));
       },
       accented127 + ":ADC+",
       {{kEventError, kNameTooLong}}},
  };
  for (const auto& c : cases) {
    for (uint32_t pageSize : {0u, 1u}) {
      SCOPED_TRACE(c.name + std::string(" page ") + std::to_string(pageSize));
      CheckPass(c, EnumTrustedDomains, pageSize);
    }
  }
}

TEST_F(Discovery, TheBrowserWalkFindsDomainsKnownOnlyToOtherDomains) {
  for (uint32_t pageSize : {0u, 1u}) {
    SCOPED_TRACE(pageSize);
    ClearList();
    // The local browser knows CORP alone; CORP's browser knows LAB, LAB's
    // knows TEST (and CORP again).
    SetNetwork(
        [](SimulatedNetwork& n) {
          n.browserDomains = {"CORP"};
          n.domainsKnownBy["CORP"] = {"LAB", "CORP"};
          n.domainsKnownBy["LAB"] = {"TEST", "CORP", "LAB"};
        },
        pageSize);
    const int before = net_.Calls(ScriptedNet::kServerEnum);
    EnumDomains(discovery_);
    EXPECT_EQ(Summary(), "CORP:DC1+,DC2+;LAB:LABDC+;TEST:TESTDC+");
    EXPECT_EQ(events_.Events(), std::vector<RecordedEvent>{});
    if (pageSize == 0) {
      // One call for the local browser, one per domain for the walk and one
      // per domain for the controllers.
      EXPECT_EQ(net_.Calls(ScriptedNet::kServerEnum) - before, 1 + 3 + 3);
    }
  }
}

TEST_F(Discovery, BrowserFailures) {
  const PassCase cases[] = {
      {"the local browser fails",
       [](SimulatedNetwork& n) {
         n.browserStatus = 53;
         n.browserDomains = {"CORP"};
       },
       "",
       {{kEventWarning, "EnumDomains: error 53 while trying to get domains"}}},
      // LAB is asked twice a pass, for the domains it knows and for its
      // controllers, with the same text.
      {"a domain without a browser",
       [](SimulatedNetwork& n) {
         n.browserDomains = {"LAB", "CORP"};
         n.statusFor["LAB"] = platform::kErrorNoBrowserServersFound;
       },
       "CORP:DC1+,DC2+",
       {{kEventWarning, NoBrowser("LAB")}, {kEventWarning, NoBrowser("LAB")}}},
      {"a domain refusing",
       [](SimulatedNetwork& n) {
         n.browserDomains = {"CORP", "TEST"};
         n.statusFor["CORP"] = 5;
       },
       "TEST:TESTDC+",
       {{kEventWarning, BrowserError(5, "CORP")}, {kEventWarning, BrowserError(5, "CORP")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckPass(c, EnumDomains);
  }
}

TEST_F(Discovery, AnEnumerationCutShortLeavesTheNextOneWhole) {
  SetNetwork(
      [](SimulatedNetwork& n) {
        n.browserDomains = {"CORP"};
        n.domainsKnownBy["CORP"] = {"LAB", "TEST"};
      },
      1);
  // Calls: the local browser (CORP), CORP's first page (LAB, more to come),
  // then CORP's second page fails.
  net_.Script(ScriptedNet::kServerEnum, {0, 0, 53});
  EnumDomains(discovery_);
  // LAB's walk starts from the beginning, not where CORP's stopped.
  std::vector<uint32_t> resumes = net_.ServerEnumResumeHandles();
  ASSERT_GE(resumes.size(), 4u);
  EXPECT_EQ(resumes[2], 1u);
  EXPECT_EQ(resumes[3], 0u);
  EXPECT_EQ(Summary(), "CORP:DC1+,DC2+;LAB:LABDC+");
  EXPECT_EQ(events_.Texts(), std::vector<std::string>{BrowserError(53, "CORP")});

  // "More data" without entries is not asked again.
  events_.Clear();
  const int before = net_.Calls(ScriptedNet::kServerEnum);
  net_.Script(ScriptedNet::kServerEnum, {234});
  EnumDomains(discovery_);
  EXPECT_EQ(net_.Calls(ScriptedNet::kServerEnum), before + 1);
  EXPECT_EQ(events_.Events(), std::vector<RecordedEvent>{});
}

TEST_F(Discovery, AControllerFoundAgainStaysAsItWas) {
  SetConfig(3600, 1, /*dcqInterval=*/5);
  discovery_.AddController("CORP", "DC1", false);
  ASSERT_EQ(Summary(), "CORP:DC1-");
  SetNetwork([](SimulatedNetwork& n) { n.trustedDomains = {"CORP"}; });
  EnumTrustedDomains(discovery_);
  EnumTrustedDomains(discovery_);
  EXPECT_EQ(Summary(), "CORP:DC1-,DC2+");
  // DC2's polling thread alone; DC1, unmonitored, has none.
  EXPECT_EQ(threads_.Started(), 1);
}

TEST_F(Discovery, DiscoveryModePassesWriteTheFileAndReportAtEveryPass) {
  SetConfig(3600, 1);
  SetNetwork([](SimulatedNetwork& n) {
    n.trustedDomains = {"CORP", "LAB"};
    n.statusFor["LAB"] = platform::kErrorNoBrowserServersFound;
  });
  dir_.Write("dcenums.txt", "domain NEVERREAD { }\n");
  ASSERT_TRUE(discovery_.Start(&config_));

  // The first pass runs at once; the thread then sleeps DOMInterval.
  ASSERT_TRUE(clock_.WaitForSleeps(1));
  EXPECT_EQ(clock_.Sleeps(), std::vector<uint64_t>{3600000});
  EXPECT_EQ(ListFile(),
            "domain \"CORP\"\n{\n\tdc \"DC1\"\n\t{\n\t\tmonitor TRUE\n\t}\n"
            "\tdc \"DC2\"\n\t{\n\t\tmonitor TRUE\n\t}\n}\n");
  EXPECT_EQ(events_.Count(NoBrowser("LAB")), 1);

  // LAB's browser answers at the next pass; the file is written again.
  SetNetwork([](SimulatedNetwork& n) { n.trustedDomains = {"CORP", "LAB"}; });
  clock_.Release();
  ASSERT_TRUE(clock_.WaitForSleeps(2));
  EXPECT_EQ(Summary(), "CORP:DC1+,DC2+;LAB:LABDC+");
  EXPECT_NE(ListFile().find("domain \"LAB\"\n{\n\tdc \"LABDC\"\n"), std::string::npos);

  // LAB's browser is gone again: reported again, every pass.
  SetNetwork([](SimulatedNetwork& n) {
    n.trustedDomains = {"CORP", "LAB"};
    n.statusFor["LAB"] = platform::kErrorNoBrowserServersFound;
  });
  clock_.Release();
  ASSERT_TRUE(clock_.WaitForSleeps(3));
  clock_.Release();
  ASSERT_TRUE(clock_.WaitForSleeps(4));
  EXPECT_EQ(events_.Count(NoBrowser("LAB")), 3);
  // Discovery only adds: LAB stays, in the list and in the file.
  EXPECT_EQ(Summary(), "CORP:DC1+,DC2+;LAB:LABDC+");
  EXPECT_NE(ListFile().find("LABDC"), std::string::npos);

  // Stopped: the thread ends after its sleep.
  discovery_.Stop();
  clock_.Release();
  threads_.JoinAll();
  EXPECT_EQ(clock_.Sleeps().size(), 4u);
}

// A list written by hand is never lost to discovery: the first save of the
// process keeps it as dcenums.txt.bak and says so; later saves leave that
// copy alone. A copy that cannot be written keeps the list in place.
TEST_F(Discovery, TheFirstSaveKeepsTheListItReplaces) {
  const std::string handWritten = "# ours\ndomain CORP { dc DC9 { monitor TRUE } }\n";
  const std::string kept = listPath_ + ".bak";
  const std::string warning = "DomainDiscovery: the domain list " + listPath_ +
                              " is replaced by discovery; the previous one is kept as " + kept;
  auto readKept = [&] {
    std::ifstream in(kept, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  SetConfig(3600, 1);
  SetNetwork([](SimulatedNetwork& n) { n.trustedDomains = {"CORP"}; });
  dir_.Write("dcenums.txt", handWritten);
  ASSERT_TRUE(discovery_.Start(&config_));
  ASSERT_TRUE(clock_.WaitForSleeps(1));
  EXPECT_EQ(readKept(), handWritten);
  EXPECT_EQ(ListFile().rfind("domain \"CORP\"\n{\n\tdc \"DC1\"", 0), 0u);
  // The event is cut at its bounded length where the temporary paths are
  // long (Windows).
  std::vector<std::string> texts = events_.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], warning.substr(0, texts[0].size()));

  // The next pass changes the file again; the copy stays the hand-written.
  SetNetwork([](SimulatedNetwork& n) { n.trustedDomains = {"CORP", "LAB"}; });
  clock_.Release();
  ASSERT_TRUE(clock_.WaitForSleeps(2));
  EXPECT_NE(ListFile().find("LABDC"), std::string::npos);
  EXPECT_EQ(readKept(), handWritten);
  EXPECT_EQ(events_.Texts(), texts);
}

TEST_F(Discovery, AListThatCannotBeKeptIsNotReplaced) {
  const std::string handWritten = "domain CORP { dc DC9 { monitor TRUE } }\n";
  std::filesystem::create_directory(listPath_ + ".bak");  // no file can take its place
  SetConfig(3600, 1);
  SetNetwork([](SimulatedNetwork& n) { n.trustedDomains = {"CORP"}; });
  dir_.Write("dcenums.txt", handWritten);
  ASSERT_TRUE(discovery_.Start(&config_));
  ASSERT_TRUE(clock_.WaitForSleeps(1));
  clock_.Release();
  ASSERT_TRUE(clock_.WaitForSleeps(2));
  EXPECT_EQ(ListFile(), handWritten);
  // Said once, not at every pass; the list in memory serves all the same.
  // (The event is cut at its bounded length here, the temporary paths being
  // long.)
  const std::string error = "DomainDiscovery: the domain list " + listPath_ +
                            " is not replaced by discovery: it cannot be kept as " + listPath_ +
                            ".bak (not written)";
  std::vector<std::string> texts = events_.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], error.substr(0, texts[0].size()));
  EXPECT_EQ(Summary(), "CORP:DC1+,DC2+");
}

TEST_F(Discovery, AListDiscoveryWritesAlikeIsNotCopied) {
  // What an earlier process wrote, found again.
  const std::string written =
      "domain \"CORP\"\n{\n\tdc \"DC1\"\n\t{\n\t\tmonitor TRUE\n\t}\n"
      "\tdc \"DC2\"\n\t{\n\t\tmonitor TRUE\n\t}\n}\n";
  SetConfig(3600, 1);
  SetNetwork([](SimulatedNetwork& n) { n.trustedDomains = {"CORP"}; });
  dir_.Write("dcenums.txt", written);
  ASSERT_TRUE(discovery_.Start(&config_));
  ASSERT_TRUE(clock_.WaitForSleeps(1));
  EXPECT_EQ(ListFile(), written);
  EXPECT_FALSE(std::filesystem::exists(listPath_ + ".bak"));
  EXPECT_EQ(events_.Texts(), std::vector<std::string>{});
}

TEST_F(Discovery, APassThatFindsNothingStillWritesTheList) {
  SetConfig(3600, 0);
  SetNetwork([](SimulatedNetwork& n) { n.browserStatus = 53; });
  discovery_.AddController("CORP", "DC1", true);
  ASSERT_TRUE(discovery_.Start(&config_));
  ASSERT_TRUE(clock_.WaitForSleeps(1));
  EXPECT_EQ(ListFile(), "domain \"CORP\"\n{\n\tdc \"DC1\"\n\t{\n\t\tmonitor TRUE\n\t}\n}\n");
  EXPECT_EQ(events_.Texts(),
            std::vector<std::string>{"EnumDomains: error 53 while trying to get domains"});
}

TEST_F(Discovery, AStoppedDiscoveryMakesNoPass) {
  SetConfig(3600, 1);
  SetNetwork([](SimulatedNetwork& n) { n.trustedDomains = {"CORP"}; });
  discovery_.Stop();
  ASSERT_TRUE(discovery_.Start(&config_));
  threads_.JoinAll();
  EXPECT_EQ(clock_.Sleeps().size(), 0u);
  EXPECT_EQ(Summary(), "");
  EXPECT_EQ(ListFile(), "");
}

TEST_F(Discovery, StartsOnce) {
  EXPECT_FALSE(discovery_.Start(nullptr));
  dir_.Write("dcenums.txt", "");
  EXPECT_TRUE(discovery_.Start(&config_));
  EXPECT_FALSE(discovery_.Start(&config_));
  threads_.JoinAll();
  EXPECT_EQ(threads_.Attempts(), 1);

  testing::FakeThreadStarter refusing;
  refusing.FailFrom(1);
  DomainServices services{config_, clock_,  refusing, net_,    *testing::RealSystem().files,
                          nullptr, events_, ignore_,  nullptr, err_};
  DomainDiscovery other(services, listPath_);
  EXPECT_FALSE(other.Start(&config_));
  EXPECT_FALSE(other.Start(&config_));
}

TEST_F(Discovery, TheStaticListIsReadOnce) {
  const std::string error = "DomainDiscovery: Error loading file " + listPath_;
  struct Case {
    const char* name;
    const char* file;  // nullptr: none
    std::string list;
    const char* reported;  // the start of the error event's text after the file's path
    bool folder = false;   // a folder stands in the file's place
  } cases[] = {
      {"missing", nullptr, "", ": cannot be opened: No such file or directory"},
      // Opened and refused at the first read, or refused at once (Windows).
      {"a folder", nullptr, "", ": cannot be ", /*folder=*/true},
      {"empty", "", "", nullptr},
      {"domains and controllers",
       "domain CORP { dc DC1 { monitor TRUE } dc DC2 { monitor FALSE } }\ndomain LAB { }\n",
       "CORP:DC1+,DC2-;LAB:", nullptr},
      {"written by hand: lower case, no line feed at the end",
       "\xEF\xBB\xBF  # ours\ndomain CORP { dc DC1 { monitor true } }", "CORP:DC1+", nullptr},
      {"a domain repeated", "domain CORP { dc DC1 { monitor TRUE } }\ndomain CORP { }\n", "",
       ":2: domain CORP is listed twice (first at line 1)"},
      {"cut short", "domain CORP { dc DC1 { monitor TRUE }\n", "",
       ":1: expected } to end domain CORP, found the end of the file"},
  };
  SetConfig(0, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(listPath_);
    if (c.folder) std::filesystem::create_directory(listPath_);
    if (c.file) dir_.Write("dcenums.txt", c.file);
    events_.Clear();
    DomainDiscovery discovery(services_, listPath_);
    ASSERT_TRUE(discovery.Start(&config_));
    threads_.JoinAll();  // the load ends the thread
    if (c.reported != nullptr) {
      std::vector<std::string> texts = events_.Texts();
      ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
      EXPECT_EQ(texts[0].rfind(error + c.reported, 0), 0u) << texts[0];
    } else {
      EXPECT_EQ(events_.Texts(), std::vector<std::string>{});
    }
    std::string list;
    {
      RecursiveMutexLock lock(&discovery.List().Lock());
      for (const auto& d : discovery.List().Domains()) {
        list += (list.empty() ? "" : ";") + d->Name() + ":";
        for (size_t i = 0; i < d->ControllerCount(); ++i)
          list += std::string(i ? "," : "") + d->Controller(i)->Name() +
                  (d->Controller(i)->Monitor() ? "+" : "-");
      }
    }
    EXPECT_EQ(list, c.list);
    // The file is only read.
    if (c.file) {
      EXPECT_EQ(ListFile(), c.file);
    }
    EXPECT_EQ(clock_.Sleeps().size(), 0u);
  }
}

TEST_F(Discovery, AFailedLoadStopsThePollingItStartedAndLeavesNoDomains) {
  SetConfig(0, 1, /*dcqInterval=*/5);
  SetNetwork([](SimulatedNetwork&) {});
  dir_.Write("dcenums.txt",
             "domain CORP { dc DC1 { monitor TRUE } dc DC2 { monitor TRUE } }\n"
             "domain CORP { }\n");
  ASSERT_TRUE(discovery_.Start(&config_));
  const std::string error = "DomainDiscovery: Error loading file " + listPath_ +
                            ":2: domain CORP is listed twice (first at line 1)";
  for (int i = 0; i < 5000 && events_.Count(error) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(events_.Count(error), 1);
  // Two polling threads were started while the file was read; both end at
  // their first wake-up without polling.
  EXPECT_EQ(threads_.Started(), 3);
  clock_.Open();
  threads_.JoinAll();
  EXPECT_EQ(net_.SessionCalls(), 0);
  EXPECT_EQ(Summary(), "");
  OwnedBytes text;
  size_t length;
  EXPECT_FALSE(discovery_.GetUsers(&text, &length));
  EXPECT_FALSE(discovery_.GetGroups(&text, &length));
  EXPECT_FALSE(discovery_.GetUserGroups("CORP\\alice", &text, &length));
}

TEST_F(Discovery, TeardownStopsEveryControllerAndEmptiesTheList) {
  SetConfig(3600, 1, /*dcqInterval=*/5);
  SetNetwork([](SimulatedNetwork& n) { n.trustedDomains = {"CORP", "LAB"}; });
  std::weak_ptr<CDomainController> dc1;
  {
    DomainDiscovery discovery(services_, dir_.PathOf("other.txt"));
    ASSERT_TRUE(discovery.Start(&config_));
    ASSERT_TRUE(clock_.WaitForSleeps(4));  // three polling threads and the discovery thread
    dc1 = discovery.List().FindDomain("CORP")->Controller(0);
    discovery.Stop();
    clock_.Open();
    // The discovery thread ends after its sleep; the polling threads end
    // at their next wake-up, each holding its own controller till then.
    threads_.JoinAll();
  }
  EXPECT_TRUE(dc1.expired());
  EXPECT_EQ(net_.SessionCalls(), 0);
}

// Directory requests from many connections while discovery adds domains and
// writes the file, pass after pass.
using DiscoveryConcurrency = Discovery;

TEST_F(DiscoveryConcurrency, PassesAndDirectoryRequests) {
  SetConfig(3600, 0);
  SimulatedNetwork n;
  for (int i = 0; i < 10; ++i) {
    std::string d = "D" + std::to_string(i);
    n.browserDomains.push_back(d);
    SimulatedController c = Server("DC", d, 8);
    c.users = {"u"};
    c.memberOf["alice"] = {"G"};
    n.controllers.push_back(c);
  }
  net_.Set(std::move(n));
  clock_.Open();  // passes follow each other at once
  ASSERT_TRUE(discovery_.Start(&config_));
  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < 3; ++t) {
    clients.emplace_back([&, t] {
      while (!done.load()) t % 2 ? (void)Users() : (void)UserGroups("D9\\alice");
    });
  }
  // Five passes while the requests go on.
  EXPECT_TRUE(clock_.WaitForSleeps(5));
  done.store(true);
  for (auto& c : clients) c.join();
  discovery_.Stop();
  threads_.JoinAll();
  EXPECT_EQ(Summary().size(), std::string("D0:DC+;").size() * 10 - 1);
  EXPECT_EQ(UserGroups("alice"), "D0+G");
}

}  // namespace
}  // namespace lumisto
