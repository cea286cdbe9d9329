#include "tools/query_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_file_system.h"
#include "tests/fakes/logon_file.h"
#include "tests/fakes/real_system.h"
#include "tools/container_writer.h"

namespace lumisto::peer {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunWith(const QueryOptions& options, const std::string& input,
                platform::FileSystem& files = *testing::RealSystem().files) {
  // After every time the files here hold: the cache brings times far ahead
  // of its clock back to it.
  testing::FakeClock clock(1800000000);
  QuerySystem system{*testing::RealSystem().sockets, *testing::RealSystem().names, files, clock,
                     [](uint32_t t) { return "local(" + std::to_string(t) + ")"; }};
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = RunQuery(options, system, in, out, err);
  return {status, out.str(), err.str()};
}

Outcome RunCommand(const std::string& command, const std::string& input,
                   const std::string& key = "Lumisto8") {
  QueryOptions options;
  options.command = command;
  options.key = key;
  return RunWith(options, input);
}

TEST(QueryEncodeDecode, RoundTrip) {
  std::mt19937 rng(1);
  std::string random(2500000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  for (const std::string& data :
       {std::string(), std::string("CORP\\alice\r\n"), std::string("a\r\nb\nc\r"), random}) {
    Outcome encoded = RunCommand("encode", data);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.out.compare(0, 7, std::string("crp1.0\0", 7)), 0);
    Outcome decoded = RunCommand("decode", encoded.out);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, data);
  }
}

TEST(QueryEncodeDecode, DecodePassesPlainBytesThrough) {
  Outcome decoded = RunCommand("decode", "plain\r\nbytes");
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.out, "plain\r\nbytes");
}

TEST(QueryEncodeDecode, KeysMustAgree) {
  Outcome encoded = RunCommand("encode", "CORP\\alice\n", "KeyOne");
  Outcome decoded = RunCommand("decode", encoded.out, "KeyTwo");
  EXPECT_NE(decoded.out, "CORP\\alice\n");
}

TEST(QueryEncodeDecode, DamagedContainerExitsWithThreeAndNamesTheCode) {
  Outcome encoded = RunCommand("encode", "CORP\\alice\n");
  struct Case {
    const char* name;
    std::string input;
    const char* code;
  };
  const Case cases[] = {
      {"cut in the header", encoded.out.substr(0, 12), "error -1"},
      {"bad length field", std::string("crp1.0\0", 7) + std::string(11, '\x7f'), "error -2"},
      {"cut in the body", encoded.out.substr(0, encoded.out.size() - 1), "error -3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome decoded = RunCommand("decode", c.input);
    EXPECT_EQ(decoded.status, 3);
    EXPECT_NE(decoded.err.find(c.code), std::string::npos) << decoded.err;
    EXPECT_EQ(decoded.err.find('\n'), decoded.err.size() - 1);  // one line
  }
}

std::vector<uint8_t> FileBytes(const std::string& s) { return {s.begin(), s.end()}; }

// logons --file: a saved mapping.dat printed as the agent would answer after
// loading it, in every output form.
TEST(QueryLogonsFromFile, PrintsTheFileAsTheAgentWouldServeIt) {
  testing::FakeFileSystem files;
  files.Put("/lumisto/etc/mapping.dat",
            FileBytes(testing::LogonFileRecord("CORP\\alice", {10, 0, 0, 5}, 1765686103) +
                      testing::LogonFileRecord("LAB\\erin", {192, 168, 1, 43}, 1765680000) +
                      testing::LogonFileRecord("never", {10, 0, 0, 9}, 0)));
  struct Case {
    uint32_t since;
    bool json;
    bool times;
    const char* out;
  } cases[] = {
      // Descending address order; a time of 0 is never served.
      {0, false, false, "newest 1765686103\nLAB\\erin\t192.168.1.43\nCORP\\alice\t10.0.0.5\n"},
      {0, false, true,
       "newest 1765686103\nLAB\\erin\t192.168.1.43\tlocal(1765680000)\n"
       "CORP\\alice\t10.0.0.5\tlocal(1765686103)\n"},
      // A time equal to since is served; nothing that late: newest is since.
      {1765680000, false, false,
       "newest 1765686103\nLAB\\erin\t192.168.1.43\nCORP\\alice\t10.0.0.5\n"},
      {1765686103, false, true, "newest 1765686103\nCORP\\alice\t10.0.0.5\tlocal(1765686103)\n"},
      {1765686104, false, true, "newest 1765686104\n"},
      {1765680001, true, false,
       "{\"logons\":[{\"account\":\"CORP\\\\alice\",\"address\":\"10.0.0.5\"}],"
       "\"newest\":1765686103}\n"},
      {1765680001, true, true,
       "{\"logons\":[{\"account\":\"CORP\\\\alice\",\"address\":\"10.0.0.5\","
       "\"localTime\":\"local(1765686103)\",\"time\":1765686103}],\"newest\":1765686103}\n"},
  };
  for (const Case& c : cases) {
    QueryOptions options;
    options.command = "logons";
    options.file = "/lumisto/etc/mapping.dat";
    options.since = c.since;
    options.json = c.json;
    options.times = c.times;
    Outcome o = RunWith(options, "", files);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
  }
}

TEST(QueryLogonsFromFile, FilesTheAgentCannotLoadExitWithThree) {
  testing::FakeFileSystem files;
  files.Put("/empty", {});
  files.Put("/twice", FileBytes(testing::LogonFileRecord("a", {10, 0, 0, 1}, 5) +
                                testing::LogonFileRecord("b", {10, 0, 0, 1}, 6)));
  struct Case {
    const char* path;
    int status;
    const char* out;
    const char* error;  // a part of the message
  } cases[] = {
      {"/empty", 0, "newest 0\n", ""},
      {"/missing", 3, "", "cannot read /missing"},
      {"/twice", 3, "", "/twice is not a logon cache file the agent can load"},
  };
  for (const Case& c : cases) {
    QueryOptions options;
    options.command = "logons";
    options.file = c.path;
    Outcome o = RunWith(options, "", files);
    EXPECT_EQ(o.status, c.status) << c.path;
    EXPECT_EQ(o.out, c.out) << c.path;
    EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
    EXPECT_LE(std::count(o.err.begin(), o.err.end(), '\n'), 1);
  }
}

}  // namespace
}  // namespace lumisto::peer
