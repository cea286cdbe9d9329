#include "tools/query_commands.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "tests/fakes/real_system.h"
#include "tools/container_writer.h"

namespace lumisto::peer {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunCommand(const std::string& command, const std::string& input,
                   const std::string& key = "Lumisto8") {
  QueryOptions options;
  options.command = command;
  options.key = key;
  std::istringstream in(input);
  std::ostringstream out, err;
  int status =
      RunQuery(options, *testing::RealSystem().sockets, *testing::RealSystem().names, in, out, err);
  return {status, out.str(), err.str()};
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

}  // namespace
}  // namespace lumisto::peer
