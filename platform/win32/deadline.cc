#include "platform/deadline.h"

#include <atomic>

#include "platform/win32/windows_api.h"

// A Windows thread cannot be made to jump out of a call, so the step runs
// on a thread of its own while the caller waits for it to finish, at most
// until the deadline. A step that misses the deadline is abandoned where it
// is (its thread is not ended: ending a thread that holds a lock would leave
// the lock held for good); the caller carries on.
//
// The step and its argument travel in one of a few fixed slots, not on the
// caller's stack nor the heap: a step thread the system starts late (while
// the crashed thread holds the loader's lock, say) must still find them. A
// slot whose step was abandoned is never used again.

namespace lumisto::platform {

namespace {

struct StepSlot {
  std::atomic_flag taken = ATOMIC_FLAG_INIT;
  void (*step)(void*) = nullptr;
  void* arg = nullptr;
  std::atomic<bool> done{false};
};

constexpr int kSlotCount = 16;
StepSlot g_slots[kSlotCount];

DWORD WINAPI RunStep(void* parameter) {
  auto* slot = static_cast<StepSlot*>(parameter);
  slot->step(slot->arg);
  slot->done.store(true, std::memory_order_release);
  return 0;
}

StepSlot* TakeSlot() {
  for (StepSlot& slot : g_slots)
    if (!slot.taken.test_and_set(std::memory_order_acquire)) return &slot;
  return nullptr;
}

}  // namespace

bool CallWithDeadline(void (*step)(void*), void* arg, uint32_t ms) {
  StepSlot* slot = TakeSlot();
  if (slot == nullptr) return false;
  slot->step = step;
  slot->arg = arg;
  slot->done.store(false, std::memory_order_relaxed);
  HANDLE thread = ::CreateThread(nullptr, 0, RunStep, slot, 0, nullptr);
  if (thread == nullptr) {
    slot->taken.clear(std::memory_order_release);
    return false;
  }
  ::CloseHandle(thread);
  // The step's end, not its thread's: a thread's exit waits for the loader,
  // which the crashed thread may hold.
  ULONGLONG start = ::GetTickCount64();
  for (;;) {
    if (slot->done.load(std::memory_order_acquire)) {
      slot->taken.clear(std::memory_order_release);
      return true;
    }
    if (::GetTickCount64() - start >= ms) return false;
    ::Sleep(1);
  }
}

}  // namespace lumisto::platform
