// LZRW1 speed: the agent's bounded decoder against a straightforward
// decoder without bounds checks and against memcpy of the decoded bytes,
// and the requesting server's compressor. On generated English-like text of
// 1 MiB, the size of one container of lumisto-query encode, and of 64 MiB,
// more than the caches hold (a container's block decodes to at most about
// 50 MB), where memcpy runs at the speed of memory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "server/lzrw1_decompress.h"
#include "tools/lzrw1_compress.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes TypicalText(size_t n) {
  static const char* const kWords[] = {
      "the",     "of",      "and",     "to",       "in",         "a",       "is",      "that",
      "for",     "it",      "as",      "was",      "with",       "be",      "by",      "on",
      "not",     "he",      "this",    "are",      "or",         "his",     "from",    "at",
      "which",   "but",     "have",    "an",       "had",        "they",    "you",     "were",
      "domain",  "session", "logon",   "address",  "controller", "network", "server",  "agent",
      "account", "group",   "request", "computer", "resolved",   "cache",   "minutes", "service"};
  constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
  std::mt19937 rng(42);
  std::string s;
  size_t sentence = 0;
  while (s.size() < n) {
    // Zipf-like: the first words are far more common.
    size_t i =
        static_cast<size_t>(kCount * std::pow(std::generate_canonical<double, 32>(rng), 2.5));
    std::string w = kWords[i < kCount ? i : kCount - 1];
    if (sentence == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    s += w;
    if (++sentence > 6 + rng() % 12) {
      s += (rng() % 4 == 0) ? ".\r\n" : ". ";
      sentence = 0;
    } else {
      s += (rng() % 10 == 0) ? ", " : " ";
    }
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// LZRW1 decoding as it is usually written: no checks of the input's end,
// the output's room, or the reach of a copy.
size_t ReferenceDecompress(const uint8_t* block, size_t length, uint8_t* output) {
  const uint8_t* in = block + 4;
  const uint8_t* end = block + length;
  if (block[0] == 1) {
    std::memcpy(output, in, length - 4);
    return length - 4;
  }
  uint8_t* out = output;
  uint32_t control = 1;
  while (in != end) {
    if (control == 1) {
      control = 0x10000 | in[0] | (uint32_t{in[1]} << 8);
      in += 2;
    }
    if (control & 1) {
      uint32_t offset = ((uint32_t{in[0]} & 0xF0) << 4) | in[1];
      uint32_t len = (in[0] & 0x0F) + 1u;
      in += 2;
      const uint8_t* src = out - offset;
      while (len--) *out++ = *src++;
    } else {
      *out++ = *in++;
    }
    control >>= 1;
  }
  return static_cast<size_t>(out - output);
}

// Items (literals and copies) in a compressed block.
size_t CountItems(const Bytes& block) {
  size_t items = 0;
  size_t i = 4;
  uint32_t control = 1;
  while (i < block.size()) {
    if (control == 1) {
      control = 0x10000 | block[i] | (uint32_t{block[i + 1]} << 8);
      i += 2;
    }
    i += (control & 1) ? 2 : 1;
    control >>= 1;
    ++items;
  }
  return items;
}

struct Fixture {
  explicit Fixture(size_t size) : text(TypicalText(size)) {}
  Bytes text;
  Bytes block = lumisto::peer::CompressBlock(text.data(), text.size());
  Bytes output = Bytes(text.size() + 64);
  size_t items = CountItems(block);
};
Fixture& Data(int64_t size) {
  static Fixture small(1 << 20);
  if (size == (1 << 20)) return small;
  static Fixture large(64 << 20);
  return large;
}

void BM_DecompressBlock(benchmark::State& state) {
  Fixture& f = Data(state.range(0));
  for (auto _ : state) {
    size_t room = f.output.size();
    int r = lumisto::DecompressBlock(f.block.data(), f.block.size(), f.output.data(), &room);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
  state.counters["ratio"] = static_cast<double>(f.block.size()) / f.text.size();
  state.counters["bytes_per_item"] = static_cast<double>(f.text.size()) / f.items;
}
BENCHMARK(BM_DecompressBlock)->Arg(1 << 20)->Arg(64 << 20);

void BM_ReferenceDecompress(benchmark::State& state) {
  Fixture& f = Data(state.range(0));
  for (auto _ : state) {
    size_t n = ReferenceDecompress(f.block.data(), f.block.size(), f.output.data());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ReferenceDecompress)->Arg(1 << 20)->Arg(64 << 20);

void BM_MemcpyOfOutput(benchmark::State& state) {
  Fixture& f = Data(state.range(0));
  for (auto _ : state) {
    std::memcpy(f.output.data(), f.text.data(), f.text.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_MemcpyOfOutput)->Arg(1 << 20)->Arg(64 << 20);

void BM_CompressBlock(benchmark::State& state) {
  Fixture& f = Data(state.range(0));
  for (auto _ : state) {
    Bytes block = lumisto::peer::CompressBlock(f.text.data(), f.text.size());
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_CompressBlock)->Arg(1 << 20);

}  // namespace
