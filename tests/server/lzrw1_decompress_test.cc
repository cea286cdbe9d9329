#include "server/lzrw1_decompress.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/server/plain_lzrw1.h"
#include "tools/lzrw1_compress.h"

namespace lumisto {
namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
  int result;
  size_t room;
  std::string output;
};

// Decodes into a heap block of exactly `room` bytes, so that the sanitizer
// build catches any write past the room.
Decoded Decode(const Bytes& block, size_t room) {
  std::unique_ptr<uint8_t[]> out(new uint8_t[room == 0 ? 1 : room]);
  // Exactly sized input too: a read past the block is caught as well.
  std::unique_ptr<uint8_t[]> in(new uint8_t[block.size() == 0 ? 1 : block.size()]);
  std::copy(block.begin(), block.end(), in.get());
  size_t r = room;
  int result = DecompressBlock(in.get(), block.size(), out.get(), &r);
  // On any result, the output the decoder reports as decoded.
  Decoded d{result, r, std::string(reinterpret_cast<char*>(out.get()), r)};
  return d;
}

Bytes Stored(size_t n, uint8_t fill = 'x') {
  Bytes b = {1, 0, 0, 0};
  b.insert(b.end(), n, fill);
  return b;
}

struct Case {
  const char* name;
  Bytes block;
  size_t room;
  int result;
  std::string output;  // checked when result is 0
};

TEST(DecompressBlock, Examples) {
  const Case cases[] = {
      {"stored 5 bytes, room 6", {1, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}, 6, 0, "hello"},
      {"stored 5 bytes, room 5", {1, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}, 5, -1, ""},
      {"stored 100 bytes, room 100", Stored(100), 100, -1, ""},
      {"stored 100 bytes, room 101", Stored(100), 101, 0, std::string(100, 'x')},
      {"stored empty", {1, 0, 0, 0}, 1, 0, ""},
      {"stored empty, room 0", {1, 0, 0, 0}, 0, -1, ""},
      {"literal then overlapping copy", {0, 0, 0, 0, 0x02, 0x00, 0x61, 0x02, 0x01}, 32, 0, "aaaa"},
      {"reserved bytes ignored", {0, 9, 9, 9, 0x02, 0x00, 0x61, 0x02, 0x01}, 32, 0, "aaaa"},
      {"any flag but 1 is compressed", {7, 0, 0, 0, 0x00, 0x00, 'a', 'b'}, 32, 0, "ab"},
      {"copy of 1 byte accepted", {0, 0, 0, 0, 0x02, 0x00, 'z', 0x00, 0x01}, 32, 0, "zz"},
      {"copy of 16 bytes", {0, 0, 0, 0, 0x02, 0x00, 'q', 0x0F, 0x01}, 40, 0, std::string(17, 'q')},
      {"header only, room 17", {0, 0, 0, 0}, 17, 0, ""},
      {"header only, room 16", {0, 0, 0, 0}, 16, -1, ""},
      {"first item a copy", {0, 0, 0, 0, 0x01, 0x00, 0x02, 0x01}, 32, 2, ""},
      {"copy reaching one before start", {0, 0, 0, 0, 0x02, 0x00, 'a', 0x02, 0x02}, 32, 2, ""},
      {"copy offset 0", {0, 0, 0, 0, 0x02, 0x00, 'a', 0x02, 0x00}, 32, 1, ""},
      {"cut in the middle of a copy", {0, 0, 0, 0, 0x02, 0x00, 0x61, 0x02}, 32, 1, ""},
      {"cut in the control word", {0, 0, 0, 0, 0x02}, 32, 1, ""},
      {"control word without items", {0, 0, 0, 0, 0x00, 0x00}, 32, 1, ""},
      {"trailing control word",
       {0, 0, 0, 0, 0x00, 0x00, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       64,
       1,
       ""},
      {"shorter than header", {0, 0, 0}, 32, 1, ""},
      {"empty block", {}, 32, 1, ""},
      {"one literal, room 16", {0, 0, 0, 0, 0x00, 0x00, 'a'}, 16, -1, ""},
      {"one literal, room 17", {0, 0, 0, 0, 0x00, 0x00, 'a'}, 17, -1, ""},
      {"one literal, room 18", {0, 0, 0, 0, 0x00, 0x00, 'a'}, 18, 0, "a"},
      {"two literals, room 17", {0, 0, 0, 0, 0x00, 0x00, 'a', 'b'}, 17, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.block, c.room);
    EXPECT_EQ(d.result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(d.output, c.output);
      EXPECT_EQ(d.room, c.output.size());
    }
  }
}

TEST(DecompressBlock, AnyCompressedItemNeedsMoreThan16BytesOfRoom) {
  for (size_t room = 0; room <= 16; ++room)
    EXPECT_EQ(Decode({0, 0, 0, 0, 0x02, 0x00, 0x61, 0x02, 0x01}, room).result, -1) << room;
}

// A full group of sixteen literals and a pattern-repeating copy at every
// short offset: the paths that copy in pieces must give what a byte-by-byte
// copy gives.
TEST(DecompressBlock, CopiesMatchByteByByteCopies) {
  for (uint32_t offset = 1; offset <= 17; ++offset) {
    for (uint32_t length = 1; length <= 16; ++length) {
      Bytes block = {0, 0, 0, 0, 0x00, 0x00};
      std::string expected;
      for (int i = 0; i < 16; ++i) {
        block.push_back(static_cast<uint8_t>('A' + i));
        expected.push_back(static_cast<char>('A' + i));
      }
      block.push_back(0x02);  // second group: a literal, then the copy
      block.push_back(0x00);
      block.push_back('#');
      expected.push_back('#');
      block.push_back(static_cast<uint8_t>(((offset >> 4) & 0xF0) | (length - 1)));
      block.push_back(static_cast<uint8_t>(offset & 0xFF));
      for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - offset]);
      Decoded d = Decode(block, expected.size() + 16 + 1);
      ASSERT_EQ(d.result, 0) << offset << " " << length;
      EXPECT_EQ(d.output, expected) << offset << " " << length;
    }
  }
}

TEST(DecompressBlock, LongestOffsetReachesBackExactly) {
  // 4095 literals, then a copy from 4095 back: the first byte written.
  Bytes block = {0, 0, 0, 0};
  std::string expected;
  for (int i = 0; i < 4095; ++i) {
    if (i % 16 == 0) {
      block.push_back(0);
      block.push_back(0);
    }
    uint8_t c = static_cast<uint8_t>('a' + i % 26);
    block.push_back(c);
    expected.push_back(static_cast<char>(c));
  }
  // 4095 = 255 * 16 + 15: the last group holds 15 literals; bit 15 is the copy.
  block[block.size() - 15 - 1] = 0x80;
  block.push_back(0xF2);  // offset 0xFFF, length 3
  block.push_back(0xFF);
  expected += expected.substr(0, 3);
  Decoded d = Decode(block, expected.size() + 17);
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(d.output, expected);
}

// Random and corrupted blocks decode to some result without touching memory
// outside the block and the room (the sanitizer build checks the bounds).
TEST(DecompressBlock, RandomBlocksStayInBounds) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    Bytes block(4 + rng() % 80);
    for (auto& b : block) b = static_cast<uint8_t>(rng());
    block[0] = static_cast<uint8_t>(rng() % 3 == 0 ? 1 : 0);
    // Make short copies likelier to land inside the output.
    if (rng() % 2)
      for (size_t i = 4; i < block.size(); i += 3) block[i] &= 0x0F;
    size_t room = rng() % 200;
    Decoded d = Decode(block, room);
    ASSERT_TRUE(d.result == 0 || d.result == -1 || d.result == 1 || d.result == 2);
    if (d.result == 0) {
      ASSERT_LT(d.room, room);
    }
  }
}

std::string Text(std::mt19937& rng, size_t n) {
  static const char* const kWords[] = {"CORP\\", "alice",    "bob", "  ",           "group",
                                       "\r\n",   "aaaaaaaa", "ab",  "domain users", "x"};
  std::string s;
  while (s.size() < n) s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
  s.resize(n);
  return s;
}

// Real blocks of every length, then the same blocks damaged (bytes
// changed, cut short) and decoded into rooms around their decoded length:
// the decoder gives the plain decoder's result and output every time, and
// stays inside the block and the room (the sanitizer build checks that).
// When it fails, what it reports as decoded is the beginning of the data:
// everything before the damage, or the room less its guard.
TEST(DecompressBlock, AgreesWithPlainItemByItemDecoding) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text = Text(rng, rng() % 700);
    Bytes block = peer::CompressBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const bool whole = rng() % 4 == 0;
    switch (whole ? 0 : 1 + rng() % 3) {
      case 0:
        break;
      case 1:
        for (int k = 0; k < 3; ++k)
          if (block.size() > 4) block[4 + rng() % (block.size() - 4)] = static_cast<uint8_t>(rng());
        break;
      case 2:
        block.resize(rng() % (block.size() + 1));
        break;
      case 3:
        block[0] = 0;  // stored data read as items
        break;
    }
    size_t rooms[] = {text.size() + 17, text.size() + 16, text.size() + 1, rng() % 800};
    for (size_t room : rooms) {
      std::string expected;
      int result = testing::PlainDecompress(block.data(), block.size(), room, &expected);
      Decoded d = Decode(block, room);
      ASSERT_EQ(d.result, result) << "round " << round << " room " << room;
      if (result == 0) {
        ASSERT_EQ(d.output, expected) << "round " << round;
        if (whole) {
          ASSERT_EQ(d.output, text);
        }
        continue;
      }
      std::string truth;
      int unbounded = testing::PlainDecompress(block.data(), block.size(), SIZE_MAX, &truth);
      ASSERT_EQ(truth.compare(0, d.output.size(), d.output), 0) << "round " << round;
      if (result == kDecompressNoRoom) {
        ASSERT_GE(d.output.size() + (block[0] == 1 ? 1 : 16), room) << "round " << round;
      } else {
        ASSERT_EQ(unbounded, result) << "round " << round;
        ASSERT_EQ(d.output, truth) << "round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace lumisto
