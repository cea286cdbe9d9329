#include "platform/win32/clock.h"

#include "platform/win32/windows_api.h"

namespace lumisto::platform {

namespace {

// FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr uint64_t kSecondsFrom1601To1970 = 11'644'473'600;

constexpr uint64_t kPieceMs = 86'400'000;

}  // namespace

uint32_t Win32Clock::Now() {
  FILETIME ft;
  ::GetSystemTimeAsFileTime(&ft);
  uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  uint64_t seconds = ticks / kTicksPerSecond;
  // A clock set before 1970 has no meaning for the agent's times.
  if (seconds < kSecondsFrom1601To1970) return 0;
  return static_cast<uint32_t>(seconds - kSecondsFrom1601To1970);
}

uint64_t Win32Clock::MonotonicMs() { return ::GetTickCount64(); }

void Win32Clock::SleepMs(uint64_t ms) {
  SleepInPieces(ms, [](uint32_t piece) { ::Sleep(piece); });
}

void SleepInPieces(uint64_t ms, const std::function<void(uint32_t pieceMs)>& sleep) {
  while (ms > 0) {
    uint64_t piece = ms < kPieceMs ? ms : kPieceMs;
    ms -= piece;
    sleep(static_cast<uint32_t>(piece));
  }
}

}  // namespace lumisto::platform
