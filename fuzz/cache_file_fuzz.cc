// The logon cache file reader on arbitrary bytes: a load either fails and
// leaves the cache empty, or succeeds, and then what Save writes loads back
// to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cache/cache_logon.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "tests/fakes/fake_file_system.h"

namespace {

class StillClock : public lumisto::platform::Clock {
 public:
  uint32_t Now() override { return 1700000000; }
  uint64_t MonotonicMs() override { return 86400000; }
  void SleepMs(uint64_t) override {}
};

std::vector<uint8_t> WithTimes(lumisto::CCacheLogon& cache) {
  lumisto::OwnedBytes block;
  size_t length = 0;
  if (!cache.Serialize(0, true, &block, &length)) std::abort();
  return std::vector<uint8_t>(block.get(), block.get() + length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StillClock clock;
  lumisto::testing::FakeFileSystem files;
  files.Put("in", std::vector<uint8_t>(data, data + size));
  lumisto::CCacheLogon cache(clock, files);
  if (!cache.Load("in")) {
    if (cache.CountForTest() != 0) std::abort();
    return 0;
  }
  if (!cache.Save("out")) std::abort();
  lumisto::CCacheLogon again(clock, files);
  if (!again.Load("out")) std::abort();
  if (WithTimes(again) != WithTimes(cache)) std::abort();
  return 0;
}
