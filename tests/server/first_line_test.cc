#include "server/first_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/payload_encoder.h"
#include "server/scrambler.h"
#include "tools/container_writer.h"

namespace lumisto {
namespace {

using Bytes = std::vector<uint8_t>;
const std::string kKey = kDefaultPayloadKey;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cut(Bytes b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

// Containers of raw LZRW1 blocks, one scrambler across all of them.
Bytes RawContainers(const std::vector<Bytes>& blocks) {
  CScrambler scrambler(kKey);
  Bytes out;
  for (const Bytes& block : blocks) {
    out.insert(out.end(), kContainerTag, kContainerTag + sizeof kContainerTag);
    char field[32];
    std::snprintf(field, sizeof field, "%11zu", block.size());
    Bytes rest(field, field + kContainerLengthField);
    rest.insert(rest.end(), block.begin(), block.end());
    scrambler.Scramble(rest.data(), rest.size());
    out.insert(out.end(), rest.begin(), rest.end());
  }
  return out;
}

// A compressed block of one literal and then copy items only, each
// repeating 16 bytes: it decodes to about eight times its size.
Bytes CopyItemBlock(size_t groups) {
  Bytes b = {0, 0, 0, 0, 0xFE, 0xFF, 'a'};
  for (int i = 0; i < 15; ++i) b.insert(b.end(), {0x0F, 0x01});
  for (size_t g = 1; g < groups; ++g) {
    b.insert(b.end(), {0xFF, 0xFF});
    for (int i = 0; i < 16; ++i) b.insert(b.end(), {0x0F, 0x01});
  }
  return b;
}

struct Decoded {
  FirstLine result;
  std::string line;
  int32_t error;
};

// Decodes a copy of `body` (the decoder spends it) into a heap room of
// exactly kLineRoom bytes, so that the sanitizer build catches a write past
// it.
Decoded Decode(Bytes body) {
  std::unique_ptr<uint8_t[]> room(new uint8_t[kLineRoom]);
  std::unique_ptr<uint8_t[]> in(new uint8_t[body.size() + 1]);
  std::copy(body.begin(), body.end(), in.get());
  size_t length = 0;
  int32_t error = 0;
  FirstLine r = DecodeFirstLine(kKey, in.get(), static_cast<uint32_t>(body.size()), room.get(),
                                &length, &error);
  Decoded d{r, "", error};
  if (r == FirstLine::kLine) {
    d.line.assign(reinterpret_cast<char*>(room.get()), length);
    EXPECT_EQ(room[length], '\0');
  }
  return d;
}

// The payload reader's first line of the same body, as the agent once took
// it: its text, or no line, or the error that stopped it.
Decoded ReaderFirstLine(const Bytes& body) {
  CMemoryPayloadEncoder reader(kKey, body.data(), static_cast<uint32_t>(body.size()));
  uint32_t n = reader.GetLine();
  std::string line(n + 1, '\0');
  int32_t copied = n == 0 ? reader.error() : reader.CopyLine(line.data(), n + 1);
  if (copied < 0) return {FirstLine::kDamaged, "", copied};
  if (n == 0) return {FirstLine::kNoLine, "", 0};
  line.resize(n);
  return {FirstLine::kLine, line, 0};
}

TEST(DecodeFirstLine, Examples) {
  const std::string big(30000, 'b');
  struct Case {
    const char* name;
    Bytes body;
    FirstLine result;
    std::string line;
    int32_t error;
  };
  peer::ContainerWriter writer(kKey);
  Bytes split;  // a line across two containers, then plain bytes
  writer.Append(reinterpret_cast<const uint8_t*>("CORP\\al"), 7, &split);
  writer.Append(reinterpret_cast<const uint8_t*>("ice\r\nsecond"), 11, &split);
  split.push_back('x');
  // A block damaged after its line feed: only the line is decoded.
  Bytes damagedAfter = {0, 0, 0, 0, 0x00, 0x00, 'o', 'k', '\n', 'z'};
  damagedAfter.insert(damagedAfter.end(), 12, 'z');
  damagedAfter.insert(damagedAfter.end(),
                      {0x01, 0x00, 0xF0, 0xFF});  // a copy from before the start
  const Case cases[] = {
      {"plain text without LF", ToBytes("CORP\\alice"), FirstLine::kLine, "CORP\\alice", 0},
      {"plain, CR dropped, first line only", ToBytes("o\rne\r\ntwo\n"), FirstLine::kLine, "one", 0},
      {"container", peer::EncodeStream(kKey, reinterpret_cast<const uint8_t*>("a\nb"), 3),
       FirstLine::kLine, "a", 0},
      {"line across containers", split, FirstLine::kLine, "CORP\\alice", 0},
      {"plain data longer than one plain block", ToBytes(big + "\nend"), FirstLine::kLine, big, 0},
      {"CR LF first", ToBytes("\r\nCORP\\alice\n"), FirstLine::kNoLine, "", 0},
      {"carriage returns only", ToBytes("\r\r\r\n"), FirstLine::kNoLine, "", 0},
      {"tag and fewer than 18 bytes", ToBytes(std::string("crp1.0\0abc", 10)), FirstLine::kDamaged,
       "", kPayloadShortHeader},
      {"body shorter than promised", Cut(RawContainers({{1, 0, 0, 0, 'a', 'b'}}), 1),
       FirstLine::kDamaged, "", kPayloadShortBody},
      {"damaged before the line's end", RawContainers({{0, 0, 0, 0, 0x01}}), FirstLine::kDamaged,
       "", kPayloadDamagedBlock},
      {"damaged after the line's end", RawContainers({damagedAfter}), FirstLine::kLine, "ok", 0},
      {"a line of exactly 64 KiB", ToBytes(std::string(kMaxRequestLine, 'l') + "\nnext"),
       FirstLine::kLine, std::string(kMaxRequestLine, 'l'), 0},
      {"64 KiB and one byte", ToBytes(std::string(kMaxRequestLine + 1, 'l') + "\n"),
       FirstLine::kTooLong, "", 0},
      {"carriage returns count", ToBytes(std::string(kMaxRequestLine, 'l') + "\r\n"),
       FirstLine::kTooLong, "", 0},
      {"over 64 KiB across containers",
       peer::EncodeStream(kKey, ToBytes(std::string(kMaxRequestLine + 1, 'c')).data(),
                          kMaxRequestLine + 1, 1000),
       FirstLine::kTooLong, "", 0},
      {"copy items that would expand to 8 MB", RawContainers({CopyItemBlock(65536)}),
       FirstLine::kTooLong, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.body);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.line, c.line);
    EXPECT_EQ(d.error, c.error);
  }
}

// Within 64 KiB the line is the payload reader's first line: whole, cut and
// damaged container streams give the same line, no line, or error, except
// that a block damaged after the line's end no longer refuses the line.
TEST(DecodeFirstLine, AgreesWithThePayloadReadersFirstLine) {
  std::mt19937 rng(5);
  const char* const pieces[] = {"CORP\\", "alice", "\r\n", "\n", "\r", "x", "  ", "bob"};
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (int i = rng() % 12; i > 0; --i) text += pieces[rng() % 8];
    Bytes body = peer::EncodeStream(kKey, reinterpret_cast<const uint8_t*>(text.data()),
                                    text.size(), 1 + rng() % 8);
    if (rng() % 3 == 0) body = ToBytes(text);  // plain
    switch (rng() % 3) {
      case 0:
        break;
      case 1:
        if (!body.empty()) body.resize(rng() % body.size());
        break;
      case 2:
        for (int k = 0; k < 2 && !body.empty(); ++k)
          body[rng() % body.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        break;
    }
    if (body.empty()) continue;
    Decoded mine = Decode(body);
    Decoded reader = ReaderFirstLine(body);
    if (reader.error == kPayloadDamagedBlock && mine.result == FirstLine::kLine) continue;
    ASSERT_EQ(mine.result, reader.result) << "round " << round;
    ASSERT_EQ(mine.line, reader.line) << "round " << round;
    ASSERT_EQ(mine.error, reader.error) << "round " << round;
  }
}

}  // namespace
}  // namespace lumisto
