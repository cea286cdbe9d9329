#include "tools/lzrw1_compress.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "server/lzrw1_decompress.h"
#include "server/payload_encoder.h"
#include "tools/container_writer.h"

namespace lumisto::peer {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Words from a small vocabulary: text that compresses as text does.
Bytes Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {
      "CORP\\alice", "logon", "the",      "domain", "controller", "session", "10.0.0.2", "and",
      "user",        "group", "LAB\\bob", "of",     "requesting", "server",  "agent",    "address"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[rng() % 16];
    s += (rng() % 8 == 0) ? "\r\n" : " ";
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

Bytes Decompress(const Bytes& block, size_t originalLength) {
  Bytes out(originalLength + 17);
  size_t room = out.size();
  EXPECT_EQ(DecompressBlock(block.data(), block.size(), out.data(), &room), 0);
  out.resize(room);
  return out;
}

TEST(CompressBlock, RoundTripsEveryKindOfData) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {'a'}},
      {"two bytes", {'a', 'a'}},
      {"three equal bytes", {'a', 'a', 'a'}},
      {"a run", Bytes(1000, 'r')},
      {"a run of 17", Bytes(17, 'r')},
      {"random", RandomBytes(5000, 1)},
      {"text", Text(100000, 2)},
      {"text, 16 items exactly", Text(16, 3)},
      {"zeros then random",
       [] {
         Bytes b(4096, 0);
         Bytes r = RandomBytes(4096, 4);
         b.insert(b.end(), r.begin(), r.end());
         return b;
       }()},
      {"repeat 4095 back",
       [] {
         Bytes b = RandomBytes(4095, 5);
         Bytes again(b.begin(), b.begin() + 100);
         b.insert(b.end(), again.begin(), again.end());
         return b;
       }()},
      {"repeat 4096 back",
       [] {
         Bytes b = RandomBytes(4096, 6);
         Bytes again(b.begin(), b.begin() + 100);
         b.insert(b.end(), again.begin(), again.end());
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = CompressBlock(c.data.data(), c.data.size());
    EXPECT_LE(block.size(), c.data.size() + 4);
    EXPECT_EQ(Decompress(block, c.data.size()), c.data);
  }
}

TEST(CompressBlock, StoresWhatDoesNotCompressAndCompressesText) {
  Bytes random = RandomBytes(10000, 7);
  Bytes stored = CompressBlock(random.data(), random.size());
  EXPECT_EQ(stored[0], 1);
  EXPECT_EQ(stored.size(), random.size() + 4);

  Bytes text = Text(1000000, 8);
  Bytes block = CompressBlock(text.data(), text.size());
  EXPECT_EQ(block[0], 0);
  EXPECT_LT(block.size(), text.size() / 2);

  Bytes run(100000, 'x');
  // Runs become copies of 16 bytes: 2 bytes each plus the control words.
  EXPECT_LT(CompressBlock(run.data(), run.size()).size(), run.size() / 7);
}

TEST(CompressBlock, ItemsAreClassicLzrw1) {
  // "abcabcabc": three literals, then a copy of 6 from 3 back.
  const std::string s = "abcabcabc";
  Bytes block = CompressBlock(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  // Stored: 13 bytes; compressed: header 4, control 2, 3 literals, one copy 2 = 11.
  EXPECT_EQ(block, (Bytes{0, 0, 0, 0, 0x08, 0x00, 'a', 'b', 'c', 0x05, 0x03}));
}

// Containers of every size from nothing to several megabytes, cut into
// blocks as encode cuts them, decode through the agent's reader to
// themselves.
TEST(EncodeStream, RoundTripThroughTheAgentsReader) {
  const size_t sizes[] = {0,
                          1,
                          17,
                          20480,
                          100000,
                          kEncodeBlockInput,
                          kEncodeBlockInput + 1,
                          3 * kEncodeBlockInput + 12345};
  uint32_t seed = 10;
  for (size_t n : sizes) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(::testing::Message() << n << " bytes, kind " << kind);
      Bytes data = kind == 0 ? RandomBytes(n, seed++) : kind == 1 ? Text(n, seed++) : Bytes(n, 'q');
      Bytes stream = EncodeStream(kDefaultPayloadKey, data.data(), data.size());
      if (kind != 0 && n >= 100000) {
        EXPECT_LT(stream.size(), data.size() / 2);
      }
      CMemoryPayloadEncoder reader(kDefaultPayloadKey, stream.data(),
                                   static_cast<uint32_t>(stream.size()));
      Bytes decoded;
      int blocks = 0;
      for (;;) {
        ASSERT_TRUE(reader.container());
        ++blocks;
        decoded.insert(decoded.end(), reader.blockData(),
                       reader.blockData() + reader.blockLength());
        if (reader.endOfInput()) break;
        reader.NextBlock();
      }
      EXPECT_EQ(reader.error(), 0);
      EXPECT_EQ(decoded, data);
      EXPECT_EQ(blocks,
                n == 0 ? 1 : static_cast<int>((n + kEncodeBlockInput - 1) / kEncodeBlockInput));
    }
  }
}

TEST(ContainerWriter, LengthFieldIsElevenCharactersRightAligned) {
  ContainerWriter writer(kDefaultPayloadKey);
  Bytes out;
  ASSERT_TRUE(writer.Append(reinterpret_cast<const uint8_t*>("hi"), 2, &out));
  ASSERT_EQ(out.size(), 18u + 6u);  // stored: 4 + 2
  EXPECT_EQ(std::string(out.begin(), out.begin() + 7), std::string("crp1.0\0", 7));
  CScrambler receiver(kDefaultPayloadKey);
  receiver.Unscramble(out.data() + 7, out.size() - 7);
  EXPECT_EQ(std::string(out.begin() + 7, out.begin() + 18), "          6");
  EXPECT_EQ(std::string(out.begin() + 18, out.end()), std::string("\x01\0\0\0hi", 6));

  Bytes tooBig;
  EXPECT_FALSE(writer.Append(out.data(), kMaxContainerInput + 1, &tooBig));
  EXPECT_TRUE(tooBig.empty());
}

}  // namespace
}  // namespace lumisto::peer
