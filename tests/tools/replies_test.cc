#include "tools/replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/socket.h"

namespace lumisto::peer {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(ParseLogonsReply, EntriesInOrder) {
  LogonsReply reply;
  ASSERT_TRUE(ParseLogonsReply(Bytes(std::string("\x65\x53\xF1\x00"
                                                 "D\\bob+\x0a\x00\x00\x02"
                                                 "CORP\\alice+\xc0\xa8\x01\x2b",
                                                 29)),
                               &reply));
  EXPECT_EQ(reply.newest, 0x6553F100u);
  ASSERT_EQ(reply.logons.size(), 2u);
  EXPECT_EQ(reply.logons[0].account, "D\\bob");
  EXPECT_EQ(platform::FormatIPv4(reply.logons[0].address), "10.0.0.2");
  EXPECT_EQ(reply.logons[1].account, "CORP\\alice");
  EXPECT_EQ(platform::FormatIPv4(reply.logons[1].address), "192.168.1.43");  // a '+' byte

  ASSERT_TRUE(ParseLogonsReply(Bytes(std::string("\x01\x02\x03\x04", 4)), &reply));
  EXPECT_EQ(reply.newest, 0x01020304u);
  EXPECT_TRUE(reply.logons.empty());
}

TEST(ParseLogonsReply, MalformedBodies) {
  LogonsReply reply;
  for (const std::string& bad : {std::string("\x01\x02\x03", 3), std::string("\0\0\0\0D\\bob", 9),
                                 std::string("\0\0\0\0D\\bob+\x0a\x00\x00", 13)})
    EXPECT_FALSE(ParseLogonsReply(Bytes(bad), &reply)) << bad.size();
}

TEST(ParseDomainTexts, Examples) {
  std::vector<DomainText> d = ParseDomainTexts(Bytes("CORP+alice+bob++TEST+carol\n"));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].domain, "CORP");
  EXPECT_EQ(d[0].names, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(d[1].domain, "TEST");
  EXPECT_EQ(d[1].names, (std::vector<std::string>{"carol"}));

  d = ParseDomainTexts(Bytes("LAB\n"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(d[0].names.empty());
  EXPECT_TRUE(ParseDomainTexts(Bytes("\n")).empty());
}

}  // namespace
}  // namespace lumisto::peer
