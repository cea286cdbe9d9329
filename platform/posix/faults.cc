#include "platform/faults.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix/fault_codes.h"

namespace lumisto::platform {

namespace {

std::atomic<FaultHandler> g_handler{nullptr};

// The six fault signals, in the order they are installed.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
constexpr size_t kFaultSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

// The actions in place for the six signals before the first installation
// that kept them.
struct SavedFaultActions {
  struct sigaction actions[kFaultSignalCount];
  bool saved = false;
};
SavedFaultActions g_previous;

// What a handed-on fault needs of the signal that brought it.
struct SignalDelivery {
  int signal;
  siginfo_t* info;
  void* context;
};

// Room for the crash report's formatting and stack walk, with a margin for
// the sanitizer builds, whose frames are larger.
constexpr size_t kAlternateStackSize = 256 * 1024;
// Below a stack, faults this close to its end are taken as overflows even
// where the system's guard is smaller: a frame can step over one page.
constexpr uintptr_t kMinimumGuardSpan = 64 * 1024;

// Read by the fault handler: plain data, so that touching it never runs a
// thread-local constructor inside a signal handler.
struct StackBounds {
  uintptr_t low;       // lowest address of the usable stack
  uintptr_t guardLow;  // lowest address taken as the stack's guard area
};
thread_local constinit StackBounds t_stack{0, 0};

// Owns the calling thread's alternate signal stack; gives it back to the
// system when the thread ends.
class AlternateStack {
 public:
  ~AlternateStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory_, size_);
  }
  bool Allocate() {
    if (memory_ != nullptr) return true;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = kAlternateStackSize + page;  // one guard page below it
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    mprotect(memory, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = kAlternateStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, size);
      return false;
    }
    memory_ = memory;
    size_ = size;
    return true;
  }

 private:
  void* memory_ = nullptr;
  size_t size_ = 0;
};

void RecordStackBounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* address = nullptr;
  size_t size = 0;
  size_t guard = 0;
  if (pthread_attr_getstack(&attr, &address, &size) == 0) {
    pthread_attr_getguardsize(&attr, &guard);
    uintptr_t low = reinterpret_cast<uintptr_t>(address);
    uintptr_t span = guard > kMinimumGuardSpan ? guard : kMinimumGuardSpan;
    t_stack.low = low;
    t_stack.guardLow = low > span ? low - span : 0;
  }
  pthread_attr_destroy(&attr);
}

uint16_t LiveDataSegment() {
  uint16_t value = 0;
  asm volatile("mov %%ds, %0" : "=r"(value));
  return value;
}
uint16_t LiveExtraSegment() {
  uint16_t value = 0;
  asm volatile("mov %%es, %0" : "=r"(value));
  return value;
}
uint16_t LiveStackSegment() {
  uint16_t value = 0;
  asm volatile("mov %%ss, %0" : "=r"(value));
  return value;
}

void ReadRegisters(const ucontext_t* uc, CpuRegisters* r) {
  const greg_t* g = uc->uc_mcontext.gregs;
  r->rax = static_cast<uint64_t>(g[REG_RAX]);
  r->rbx = static_cast<uint64_t>(g[REG_RBX]);
  r->rcx = static_cast<uint64_t>(g[REG_RCX]);
  r->rdx = static_cast<uint64_t>(g[REG_RDX]);
  r->rsi = static_cast<uint64_t>(g[REG_RSI]);
  r->rdi = static_cast<uint64_t>(g[REG_RDI]);
  r->rbp = static_cast<uint64_t>(g[REG_RBP]);
  r->rsp = static_cast<uint64_t>(g[REG_RSP]);
  r->r8 = static_cast<uint64_t>(g[REG_R8]);
  r->r9 = static_cast<uint64_t>(g[REG_R9]);
  r->r10 = static_cast<uint64_t>(g[REG_R10]);
  r->r11 = static_cast<uint64_t>(g[REG_R11]);
  r->r12 = static_cast<uint64_t>(g[REG_R12]);
  r->r13 = static_cast<uint64_t>(g[REG_R13]);
  r->r14 = static_cast<uint64_t>(g[REG_R14]);
  r->r15 = static_cast<uint64_t>(g[REG_R15]);
  r->rip = static_cast<uint64_t>(g[REG_RIP]);
  r->rflags = static_cast<uint64_t>(g[REG_EFL]);
  // The signal frame packs CS, GS, FS and (when the kernel says it saved
  // it) SS into one word. DS and ES are not saved: user code never changes
  // them, so the live values are the ones at the fault.
  uint64_t packed = static_cast<uint64_t>(g[REG_CSGSFS]);
  r->cs = static_cast<uint16_t>(packed & 0xffff);
  r->gs = static_cast<uint16_t>((packed >> 16) & 0xffff);
  r->fs = static_cast<uint16_t>((packed >> 32) & 0xffff);
  constexpr unsigned long kSavedStackSegment = 0x2;  // UC_SIGCONTEXT_SS
  r->ss = (uc->uc_flags & kSavedStackSegment) ? static_cast<uint16_t>(packed >> 48)
                                              : LiveStackSegment();
  r->ds = LiveDataSegment();
  r->es = LiveExtraSegment();
}

void OnFaultSignal(int signal, siginfo_t* info, void* context) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  SignalFault raw;
  raw.signal = signal;
  raw.code = info->si_code;
  raw.fromKernel = info->si_code > 0;
  raw.address = reinterpret_cast<uintptr_t>(info->si_addr);
  raw.pageFaultError = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
  raw.inStackGuard = signal == SIGSEGV && raw.fromKernel && t_stack.low != 0 &&
                     raw.address >= t_stack.guardLow && raw.address < t_stack.low;

  SignalDelivery delivery{signal, info, context};
  FaultRecord fault;
  ReadRegisters(uc, &fault.registers);
  TranslateSignal(raw, &fault);
  fault.address = fault.registers.rip;
  fault.threadId = CurrentThreadId();
  // As a shell reports a process ended by a signal.
  fault.exitStatus = 128 + signal;
  fault.context = context;
  fault.system = &delivery;
  FaultHandler handler = g_handler.load();
  if (handler != nullptr) handler(fault);
}

int IndexOf(int signal) {
  for (size_t i = 0; i < kFaultSignalCount; ++i)
    if (kFaultSignals[i] == signal) return static_cast<int>(i);
  return -1;
}

}  // namespace

bool InstallFaultHandler(FaultHandler handler, bool keepPrevious) {
  SavedFaultActions* previous = keepPrevious && !g_previous.saved ? &g_previous : nullptr;
  g_handler.store(handler);
  struct sigaction action {};
  action.sa_sigaction = &OnFaultSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kFaultSignals) sigaddset(&action.sa_mask, signal);
  bool ok = true;
  for (size_t i = 0; i < kFaultSignalCount; ++i) {
    struct sigaction* old = previous != nullptr ? &previous->actions[i] : nullptr;
    if (sigaction(kFaultSignals[i], &action, old) != 0) ok = false;
  }
  if (previous != nullptr) previous->saved = true;
  return ok;
}

void RestorePreviousFaultHandling() {
  const SavedFaultActions& saved = g_previous;
  if (!saved.saved) return;
  for (size_t i = 0; i < kFaultSignalCount; ++i)
    sigaction(kFaultSignals[i], &saved.actions[i], nullptr);
}

void PassFaultToPrevious(const FaultRecord& fault) {
  const auto* delivery = static_cast<const SignalDelivery*>(fault.system);
  if (delivery == nullptr) return;
  const SavedFaultActions& saved = g_previous;
  int signal = delivery->signal;
  int index = IndexOf(signal);
  struct sigaction dflt {};
  dflt.sa_handler = SIG_DFL;
  const struct sigaction& action = (saved.saved && index >= 0) ? saved.actions[index] : dflt;
  sigaction(signal, &action, nullptr);
  if (action.sa_flags & SA_SIGINFO) {
    if (action.sa_sigaction != nullptr)
      action.sa_sigaction(signal, delivery->info, delivery->context);
    return;
  }
  if (action.sa_handler == SIG_IGN) return;
  if (action.sa_handler == SIG_DFL) {
    // Blocked while this handler runs: it strikes when the handler returns.
    raise(signal);
    return;
  }
  action.sa_handler(signal);
}

bool PrepareThreadForFaults() {
  static thread_local AlternateStack alternateStack;
  if (t_stack.low == 0) RecordStackBounds();
  return alternateStack.Allocate();
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void EndProcess(int status) { _exit(status); }

}  // namespace lumisto::platform
