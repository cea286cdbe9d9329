#include "platform/win32/faults.h"

#include <atomic>

#if !defined(__x86_64__)
#error "The Windows fault translation reads the x86-64 context."
#endif

namespace lumisto::platform {

namespace {

std::atomic<FaultHandler> g_handler{nullptr};

// The filter in place before the first installation that kept it.
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;
bool g_previousSaved = false;

// Room on a thread's stack for the fault handler after a stack overflow:
// the report's formatting, the stack walk and the minidump writer.
constexpr ULONG kStackGuarantee = 128 * 1024;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  Win32ExceptionDelivery delivery;
  delivery.pointers = pointers;
  FaultHandler handler = g_handler.load();
  if (handler == nullptr || pointers == nullptr || pointers->ExceptionRecord == nullptr ||
      pointers->ContextRecord == nullptr)
    return EXCEPTION_CONTINUE_SEARCH;
  FaultRecord fault;
  TranslateException(*pointers->ExceptionRecord, *pointers->ContextRecord, &fault);
  fault.threadId = CurrentThreadId();
  fault.system = &delivery;
  handler(fault);
  return delivery.result;
}

}  // namespace

void TranslateException(const EXCEPTION_RECORD& record, const CONTEXT& context,
                        FaultRecord* fault) {
  fault->code = record.ExceptionCode;
  fault->address = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
  DWORD count = record.NumberParameters;
  if (count > static_cast<DWORD>(kMaxFaultParameters)) count = kMaxFaultParameters;
  if (count > EXCEPTION_MAXIMUM_PARAMETERS) count = EXCEPTION_MAXIMUM_PARAMETERS;
  fault->parameterCount = static_cast<int>(count);
  for (DWORD i = 0; i < count; ++i) fault->parameters[i] = record.ExceptionInformation[i];
  fault->exitStatus = static_cast<int>(record.ExceptionCode);

  CpuRegisters& r = fault->registers;
  r.rax = context.Rax;
  r.rbx = context.Rbx;
  r.rcx = context.Rcx;
  r.rdx = context.Rdx;
  r.rsi = context.Rsi;
  r.rdi = context.Rdi;
  r.rbp = context.Rbp;
  r.rsp = context.Rsp;
  r.r8 = context.R8;
  r.r9 = context.R9;
  r.r10 = context.R10;
  r.r11 = context.R11;
  r.r12 = context.R12;
  r.r13 = context.R13;
  r.r14 = context.R14;
  r.r15 = context.R15;
  r.rip = context.Rip;
  r.rflags = context.EFlags;
  r.cs = context.SegCs;
  r.ss = context.SegSs;
  r.ds = context.SegDs;
  r.es = context.SegEs;
  r.fs = context.SegFs;
  r.gs = context.SegGs;
  fault->context = &context;
}

bool InstallFaultHandler(FaultHandler handler, bool keepPrevious) {
  g_handler.store(handler);
  LPTOP_LEVEL_EXCEPTION_FILTER old = ::SetUnhandledExceptionFilter(&OnUnhandledException);
  if (keepPrevious && !g_previousSaved) {
    // A second installation finds its own filter in place: nothing to keep.
    g_previous = old == &OnUnhandledException ? nullptr : old;
    g_previousSaved = true;
  }
  return true;
}

void RestorePreviousFaultHandling() {
  if (g_previousSaved) ::SetUnhandledExceptionFilter(g_previous);
}

void PassFaultToPrevious(const FaultRecord& fault) {
  // The delivery is the filter's own, on its stack: the record only lends it
  // out as const.
  auto* delivery = static_cast<Win32ExceptionDelivery*>(const_cast<void*>(fault.system));
  if (delivery == nullptr) return;
  LPTOP_LEVEL_EXCEPTION_FILTER previous = g_previousSaved ? g_previous : nullptr;
  ::SetUnhandledExceptionFilter(previous);
  delivery->result = previous != nullptr ? previous(delivery->pointers) : EXCEPTION_CONTINUE_SEARCH;
}

bool PrepareThreadForFaults() {
  ULONG size = kStackGuarantee;
  return ::SetThreadStackGuarantee(&size) != FALSE;
}

uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

void EndProcess(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  // TerminateProcess does not return for the calling process.
  for (;;) ::Sleep(INFINITE);
}

}  // namespace lumisto::platform
