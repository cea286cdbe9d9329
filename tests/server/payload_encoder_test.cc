/*
 * Tests the scrambler and the memory payload reader on plain text, on streams from the container
 * writer, and on hand-built containers whose length field the test picks. RawContainer and
 * Container build the inputs. ReadLines drives the reader through repeated GetLine and CopyLine
 * calls and collects each line and the first error code. The scrambler tests check key expansion,
 * that Unscramble inverts Scramble, and that the output depends on position. The reader tests
 * check line splitting, dropped carriage returns, the length-field error codes, lines that cross
 * containers, and cut or flipped input.
 */
#include "server/payload_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "server/scrambler.h"
#include "tools/container_writer.h"
#include "tools/lzrw1_compress.h"

namespace lumisto {
namespace {

using Bytes = std::vector<uint8_t>;
const std::string kKey = kDefaultPayloadKey;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A container with a length field of our choosing: tag, then the field and
// the body scrambled as one run.
Bytes RawContainer(const std::string& field, const Bytes& body, const std::string& key = kKey) {
  // Only the seven tag bytes stay clear; the field and the body go through one scrambler run, so
  // the body is scrambled with the state the field left behind.
  Bytes out(kContainerTag, kContainerTag + 7);
  Bytes rest(field.begin(), field.end());
  rest.insert(rest.end(), body.begin(), body.end());
  CScrambler(key).Scramble(rest.data(), rest.size());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

Bytes Container(const std::string& text, const std::string& key = kKey) {
  return peer::EncodeStream(key, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Every line the reader hands out, with the code CopyLine returns when a
// line cannot be copied.
struct Lines {
  std::vector<std::string> lines;
  int32_t error = 0;
};

// The guard caps the loop at 1000 GetLine calls, so the test ends even if the reader never reports
// its end.
Lines ReadLines(const Bytes& input, const std::string& key = kKey) {
  CMemoryPayloadEncoder reader(key, input.data(), static_cast<uint32_t>(input.size()));
  Lines result;
  // GetLine answers 0 both at the end and for a CR LF it steps over: two
  // zeros in a row mean the end.
  int zeros = 0;
  for (int guard = 0; guard < 1000 && zeros < 2; ++guard) {
    uint32_t n = reader.GetLine();
    if (n == 0) {
      ++zeros;
      continue;
    }
    zeros = 0;
    std::string line(n + 1, '\0');
    // The buffer holds n + 1 bytes because CopyLine wants room for the terminator; a negative
    // return is an error code, not a length.
    int32_t copied = reader.CopyLine(line.data(), n + 1);
    if (copied < 0) {
      result.error = copied;
      break;
    }
    // Trims the terminator, keeping only the copied count of characters.
    line.resize(static_cast<size_t>(copied));
    result.lines.push_back(line);
  }
  // An error that makes GetLine answer 0, such as a bad length field, surfaces only through
  // reader.error().
  if (result.error == 0) result.error = reader.error();
  return result;
}

TEST(CScrambler, DefaultKeyTable) {
  // The expected table bytes hold only for these constants, so a build with other constants skips
  // the test instead of failing it.
  if (kScrambleSeed != 499 || kScrambleModulus != 65521 || kScrambleRange != 253 ||
      kScrambleBase != 2)
    GTEST_SKIP() << "built with other scrambler constants";
  uint8_t table[CScrambler::kTableSize];
  CScrambler::ExpandKey("Lumisto8", table);
  const uint8_t head[] = {31, 237, 12, 167, 106, 224, 237, 31, 210, 56, 14, 13, 195, 198, 26, 84};
  for (size_t i = 0; i < sizeof head; ++i) EXPECT_EQ(table[i], head[i]) << i;
  EXPECT_EQ(table[124], 12);
  EXPECT_EQ(table[127], 231);
}

TEST(CScrambler, NoTableByteIsZeroAndDirectionsAreInverse) {
  // The keys cover one byte, 127 bytes, and bytes with the high bit set.
  for (const std::string& key :
       std::vector<std::string>{"Lumisto8", "k", std::string(127, 'z'), "\xff\x01"}) {
    uint8_t table[CScrambler::kTableSize];
    CScrambler::ExpandKey(key, table);
    for (uint8_t b : table) EXPECT_NE(b, 0);
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    Bytes copy = data;
    // Two separate scramblers start from the same key, so unscrambling succeeds only if both
    // advance their state the same way over the same 1000 positions.
    CScrambler sender(key), receiver(key);
    sender.Scramble(copy.data(), copy.size());
    EXPECT_NE(copy, data);
    receiver.Unscramble(copy.data(), copy.size());
    EXPECT_EQ(copy, data);
  }
}

TEST(CScrambler, SameTextScramblesDifferentlyAtEachPosition) {
  Bytes data(256, 'a');
  CScrambler(kKey).Scramble(data.data(), data.size());
  // Every table byte changes each time it is used: positions 0 and 128 differ.
  EXPECT_NE(data[0], data[128]);
}

struct LineCase {
  const char* name;
  Bytes input;
  std::vector<std::string> lines;
  int32_t error;
};

// A header is 18 bytes, the 7-byte tag plus the 11-character field, so the 10-byte input fails
// with -1. In "spaces anywhere" the spaces are skipped and the field reads 10, matching the body's
// 4 flag bytes plus "ok\nxyz". Lengths 0 and 10000001 give -2, while 300000000 gives -3, the same
// code as a short body.
TEST(CMemoryPayloadEncoder, Examples) {
  std::string big(30000, 'b');
  const LineCase cases[] = {
      {"plain text without LF", ToBytes("CORP\\alice"), {"CORP\\alice"}, 0},
      {"plain lines, CR dropped", ToBytes("one\r\ntwo\nthr\ree"), {"one", "two", "three"}, 0},
      {"container", Container("CORP\\alice\r\n"), {"CORP\\alice"}, 0},
      {"container, several lines", Container("a\nb\r\nc"), {"a", "b", "c"}, 0},
      {"plain block of 6 bytes that look like a tag",
       ToBytes(std::string("crp1.0", 6)),
       {"crp1.0"},
       0},
      {"tag and fewer than 18 bytes", ToBytes(std::string("crp1.0\0abc", 10)), {}, -1},
      {"length field of eleven spaces", RawContainer("           ", {1, 0, 0, 0}), {}, -2},
      {"length field with a letter", RawContainer("        12x", {1, 0, 0, 0}), {}, -2},
      {"length 0", RawContainer("          0", {}), {}, -2},
      {"length 10000001", RawContainer("   10000001", {}), {}, -2},
      {"length 300000000", RawContainer("  300000000", {}), {}, -3},
      {"length past 200000000 before a bad character", RawContainer("300000000x ", {}), {}, -3},
      {"spaces anywhere",
       RawContainer(" 1 0" + std::string(7, ' '), {1, 0, 0, 0, 'o', 'k', '\n', 'x', 'y', 'z'}),
       {"ok", "xyz"},
       0},
      {"body shorter than promised", RawContainer("          9", {1, 0, 0, 0, 'a'}), {}, -3},
      {"damaged block", RawContainer("          5", {0, 0, 0, 0, 0x01}), {}, -5},
      {"block with a copy before the start",
       RawContainer("          8", {0, 0, 0, 0, 1, 0, 0x02, 0x01}),
       {},
       -5},
      {"plain data longer than one plain block", ToBytes(big + "\nend"), {big, "end"}, 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lines got = ReadLines(c.input);
    EXPECT_EQ(got.lines, c.lines);
    EXPECT_EQ(got.error, c.error);
  }
}

TEST(CMemoryPayloadEncoder, WrongKeyGivesGarbageOrAnError) {
  Lines got = ReadLines(Container("CORP\\alice\r\n"), "OtherKey");
  EXPECT_TRUE(got.lines.empty() || got.lines[0] != "CORP\\alice");
}

// The leading CR LF costs one GetLine call that answers 0; the next call gives the 10 characters
// of CORP\alice.
TEST(CMemoryPayloadEncoder, CrLfAtStartGivesNoLineThenTheNextLine) {
  Bytes input = ToBytes("\r\nCORP\\alice\n");
  CMemoryPayloadEncoder reader(kKey, input.data(), static_cast<uint32_t>(input.size()));
  EXPECT_EQ(reader.GetLine(), 0u);
  EXPECT_EQ(reader.GetLine(), 10u);
  char line[11];
  EXPECT_EQ(reader.CopyLine(line, sizeof line), 10);
  EXPECT_STREQ(line, "CORP\\alice");
}

// A size of 3 leaves no room for the terminator of "abc", so CopyLine returns 0 and copies
// nothing.
TEST(CMemoryPayloadEncoder, CopyLineNeedsRoomForTheTerminator) {
  Bytes input = ToBytes("abc");
  CMemoryPayloadEncoder reader(kKey, input.data(), 3);
  ASSERT_EQ(reader.GetLine(), 3u);
  char line[4];
  EXPECT_EQ(reader.CopyLine(line, 3), 0);
  EXPECT_EQ(reader.CopyLine(line, 4), 3);
  EXPECT_STREQ(line, "abc");
}

TEST(CMemoryPayloadEncoder, ErrorIsKeptAndCopyLineReturnsIt) {
  // The length is already rejected when the reader is built: error() reports it before any
  // GetLine, and CopyLine returns the same code.
  Bytes input = RawContainer("   10000001", {});
  CMemoryPayloadEncoder reader(kKey, input.data(), static_cast<uint32_t>(input.size()));
  EXPECT_EQ(reader.error(), kPayloadBadLength);
  EXPECT_EQ(reader.GetLine(), 0u);
  char line[8];
  EXPECT_EQ(reader.CopyLine(line, sizeof line), kPayloadBadLength);
}

TEST(CMemoryPayloadEncoder, LineRunsAcrossBlocksAndTheScramblerRunsOn) {
  // Two containers of one stream, the line split between them, then plain
  // bytes after them.
  peer::ContainerWriter writer(kKey);
  Bytes stream;
  writer.Append(reinterpret_cast<const uint8_t*>("CORP\\al"), 7, &stream);
  writer.Append(reinterpret_cast<const uint8_t*>("ice\nsecond"), 10, &stream);
  const std::string tail = "\nplain tail";
  stream.insert(stream.end(), tail.begin(), tail.end());
  // The line split across two containers comes back whole, and the bytes after the last container
  // are read as plain text.
  Lines got = ReadLines(stream);
  EXPECT_EQ(got.lines, (std::vector<std::string>{"CORP\\alice", "second", "plain tail"}));
  EXPECT_EQ(got.error, 0);

  // A second stream restarted with a fresh writer does not decode as the
  // continuation of the first: the scrambler state matters.
  Bytes restarted;
  // Each writer starts its scrambler from the key, but the reader carries its state from the first
  // container into the second, so the second container does not unscramble to "b".
  peer::ContainerWriter first(kKey), second(kKey);
  first.Append(reinterpret_cast<const uint8_t*>("a"), 1, &restarted);
  second.Append(reinterpret_cast<const uint8_t*>("b"), 1, &restarted);
  EXPECT_NE(ReadLines(restarted).lines, (std::vector<std::string>{"ab"}));
}

TEST(CMemoryPayloadEncoder, DataDecodedThroughBlocks) {
  // Highly compressible data grows the data buffer past five times the body.
  std::string text(3000000, 'z');
  // Three million identical bytes compress to under a fifth of that size, so the decoded data
  // outgrows the input many times over.
  Bytes stream = Container(text);
  ASSERT_LT(stream.size(), text.size() / 5);
  CMemoryPayloadEncoder reader(kKey, stream.data(), static_cast<uint32_t>(stream.size()));
  std::string all;
  // Collects the current block, then calls NextBlock only while endOfInput is false; reassembling
  // all the blocks must give the original text.
  for (;;) {
    all.append(reinterpret_cast<const char*>(reader.blockData()), reader.blockLength());
    if (reader.endOfInput()) break;
    reader.NextBlock();
  }
  EXPECT_EQ(reader.error(), 0);
  EXPECT_EQ(all, text);
}

// Containers cut at every length, and flipped bytes: a result or an error,
// never a crash or a read outside the input (the sanitizer build checks).
TEST(CMemoryPayloadEncoder, CutAndCorruptedContainers) {
  Bytes good = Container("CORP\\alice\r\nCORP\\bob\r\n" + std::string(300, 'x'));
  // A cut of 7 to 17 bytes leaves a tag without a full field and gives the short-header error. A
  // longer cut leaves the body short. Cuts under 7 bytes and the whole stream are not checked.
  for (size_t n = 0; n <= good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    Lines got = ReadLines(cut);
    if (n >= 7 && n < 18) {
      EXPECT_EQ(got.error, kPayloadShortHeader) << n;
    } else if (n >= 18 && n < good.size()) {
      EXPECT_EQ(got.error, kPayloadShortBody) << n;
    }
  }
  std::mt19937 rng(3);
  // Each round flips one to four bytes and ignores the result; only the absence of a crash or an
  // out-of-bounds read is tested.
  for (int round = 0; round < 3000; ++round) {
    Bytes bad = good;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f)
      bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    ReadLines(bad);
  }
}

}  // namespace
}  // namespace lumisto
