#include "platform/win32/debug_library.h"

#include <cstring>

#include "platform/process_memory.h"
#include "platform/win32/faults.h"
#include "platform/win32/windows_api.h"

// After windows.h.
#include <dbghelp.h>

namespace lumisto::platform {

// The 64-bit entry points for both libraries: the names without "64" are
// those of 32-bit programs, whose records hold 32-bit addresses (the
// platform's own headers map them to these in a 64-bit build).
const DebugLibraryKind kDebugHelpLibrary = {
    "dbghelp",
    "DBGHELP.DLL",
    true,
    {"SymInitialize", "SymCleanup", "SymSetOptions", "SymGetOptions", "SymLoadModule64",
     "StackWalk64", "SymFunctionTableAccess64", "SymGetModuleBase64", "SymGetSymFromAddr64"},
    "MiniDumpWriteDump",
};

const DebugLibraryKind kImageHelpLibrary = {
    "imagehlp",
    "IMAGEHLP.DLL",
    false,
    {"SymInitialize", "SymCleanup", "SymSetOptions", "SymGetOptions", "SymLoadModule64",
     "StackWalk64", "SymFunctionTableAccess64", "SymGetModuleBase64", "SymGetSymFromAddr64"},
    nullptr,
};

namespace {

using SymInitializeFn = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
using SymCleanupFn = BOOL(WINAPI*)(HANDLE);
using SymSetOptionsFn = DWORD(WINAPI*)(DWORD);
using SymGetOptionsFn = DWORD(WINAPI*)();
using StackWalk64Fn = BOOL(WINAPI*)(DWORD, HANDLE, HANDLE, LPSTACKFRAME64, PVOID,
                                    PREAD_PROCESS_MEMORY_ROUTINE64,
                                    PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64,
                                    PTRANSLATE_ADDRESS_ROUTINE64);
using SymGetSymFromAddr64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PIMAGEHLP_SYMBOL64);
using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

// Where the order of DebugLibraryKind::entryPoints puts each.
enum EntryPoint {
  kSymInitialize,
  kSymCleanup,
  kSymSetOptions,
  kSymGetOptions,
  kSymLoadModule,
  kStackWalk,
  kFunctionTableAccess,
  kGetModuleBase,
  kSymbolFromAddress,
  kEntryPointCount,
};

template <typename Fn>
Fn As(FARPROC proc) {
  // Through the one function type every other converts to without a
  // warning.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

constexpr DWORD kUndecorateNames = SYMOPT_UNDNAME;            // 0x2
constexpr DWORD kDeferredLoads = SYMOPT_DEFERRED_LOADS;       // 0x4
constexpr DWORD kNoErrorBoxes = SYMOPT_FAIL_CRITICAL_ERRORS;  // 0x200

constexpr size_t kSymbolNameRoom = 512;
constexpr size_t kSearchPathSize = 520;

// Appends `text` to the terminated text in `buffer` of `size` bytes, cutting
// what does not fit.
void Append(char* buffer, size_t size, const char* text) {
  size_t used = strlen(buffer);
  size_t n = strlen(text);
  if (used + n >= size) n = size - 1 - used;
  memcpy(buffer + used, text, n);
  buffer[used + n] = '\0';
}

}  // namespace

struct Win32DebugLibrary::State {
  HMODULE module = nullptr;
  FARPROC entries[kEntryPointCount] = {};
  MiniDumpWriteDumpFn miniDumpWriteDump = nullptr;
  // The program's folder: its path up to the last backslash.
  char folder[MAX_PATH] = {};

  // The walk in progress.
  CONTEXT context;
  STACKFRAME64 frame;
  DWORD64 lastPc = 0;
  bool walking = false;
  // A symbol record and its name room, in one aligned block.
  alignas(IMAGEHLP_SYMBOL64) unsigned char symbol[sizeof(IMAGEHLP_SYMBOL64) + kSymbolNameRoom];

  template <typename Fn>
  Fn Entry(EntryPoint which) const {
    return As<Fn>(entries[which]);
  }
};

Win32DebugLibrary::Win32DebugLibrary(const DebugLibraryKind& kind)
    : kind_(kind), state_(std::make_unique<State>()) {
  char program[MAX_PATH];
  if (ReadProgramPath(program, sizeof(program))) {
    char* slash = strrchr(program, '\\');
    if (slash != nullptr) {
      *slash = '\0';
      strcpy(state_->folder, program);
    }
  }
}

Win32DebugLibrary::~Win32DebugLibrary() {
  if (state_->module != nullptr) ::FreeLibrary(state_->module);
}

LibraryLoad Win32DebugLibrary::Load() {
  State& s = *state_;
  if (s.module != nullptr) return LibraryLoad::kLoaded;
  HMODULE module = nullptr;
  if (kind_.besideProgramFirst && s.folder[0] != '\0') {
    char path[MAX_PATH + 16] = {};
    Append(path, sizeof(path), s.folder);
    Append(path, sizeof(path), "\\");
    Append(path, sizeof(path), kind_.fileName);
    module = ::LoadLibraryA(path);
  }
  if (module == nullptr) module = ::LoadLibraryA(kind_.fileName);
  if (module == nullptr) return LibraryLoad::kNotFound;
  for (int i = 0; i < kEntryPointCount; ++i) {
    s.entries[i] = ::GetProcAddress(module, kind_.entryPoints[i]);
    if (s.entries[i] == nullptr) {
      ::FreeLibrary(module);
      for (FARPROC& entry : s.entries) entry = nullptr;
      return LibraryLoad::kMissingProcedures;
    }
  }
  if (kind_.minidumpWriter != nullptr)
    s.miniDumpWriteDump = As<MiniDumpWriteDumpFn>(::GetProcAddress(module, kind_.minidumpWriter));
  s.module = module;
  return LibraryLoad::kLoaded;
}

bool Win32DebugLibrary::Start(int* error) {
  State& s = *state_;
  if (s.module == nullptr) {
    *error = ERROR_MOD_NOT_FOUND;
    return false;
  }
  char searchPath[kSearchPathSize] = ".;";
  Append(searchPath, sizeof(searchPath), s.folder);
  Append(searchPath, sizeof(searchPath),
         ";%_NT_SYMBOL_PATH%;%_NT_ALTERNATE_SYMBOL_PATH%;%SYSTEMROOT%");

  auto getOptions = s.Entry<SymGetOptionsFn>(kSymGetOptions);
  auto setOptions = s.Entry<SymSetOptionsFn>(kSymSetOptions);
  setOptions((getOptions() & ~kUndecorateNames) | kDeferredLoads | kNoErrorBoxes);
  if (!s.Entry<SymInitializeFn>(kSymInitialize)(::GetCurrentProcess(), searchPath, TRUE)) {
    *error = static_cast<int>(::GetLastError());
    return false;
  }
  setOptions((getOptions() & ~kUndecorateNames) | kDeferredLoads);
  return true;
}

void Win32DebugLibrary::Stop() {
  State& s = *state_;
  if (s.module != nullptr) s.Entry<SymCleanupFn>(kSymCleanup)(::GetCurrentProcess());
}

bool Win32DebugLibrary::BeginWalk(const void* context) {
  State& s = *state_;
  s.walking = false;
  if (s.module == nullptr || context == nullptr) return false;
  // The walk changes the context: it works on a copy.
  memcpy(&s.context, context, sizeof(s.context));
  memset(&s.frame, 0, sizeof(s.frame));
  s.frame.AddrPC.Offset = s.context.Rip;
  s.frame.AddrPC.Mode = AddrModeFlat;
  s.frame.AddrFrame.Offset = s.context.Rbp;
  s.frame.AddrFrame.Mode = AddrModeFlat;
  s.frame.AddrStack.Offset = s.context.Rsp;
  s.frame.AddrStack.Mode = AddrModeFlat;
  s.walking = true;
  return true;
}

bool Win32DebugLibrary::NextFrame(WalkFrame* frame) {
  State& s = *state_;
  if (!s.walking) return false;
  auto stackWalk = s.Entry<StackWalk64Fn>(kStackWalk);
  if (!stackWalk(IMAGE_FILE_MACHINE_AMD64, ::GetCurrentProcess(), ::GetCurrentThread(), &s.frame,
                 &s.context, nullptr,
                 s.Entry<PFUNCTION_TABLE_ACCESS_ROUTINE64>(kFunctionTableAccess),
                 s.Entry<PGET_MODULE_BASE_ROUTINE64>(kGetModuleBase), nullptr)) {
    s.walking = false;
    return false;
  }
  s.lastPc = s.frame.AddrPC.Offset;
  frame->pc = static_cast<uintptr_t>(s.frame.AddrPC.Offset);
  frame->frame = static_cast<uintptr_t>(s.frame.AddrFrame.Offset);
  // The library's own four parameter words of the frame.
  frame->hasParameters = true;
  for (int i = 0; i < 4; ++i) frame->parameters[i] = s.frame.Params[i];
  return true;
}

bool Win32DebugLibrary::FrameSymbol(char* name, size_t size, uint64_t* displacement) {
  State& s = *state_;
  if (s.module == nullptr || size == 0) return false;
  memset(s.symbol, 0, sizeof(s.symbol));
  auto* symbol = reinterpret_cast<IMAGEHLP_SYMBOL64*>(s.symbol);
  symbol->SizeOfStruct = sizeof(s.symbol);
  symbol->MaxNameLength = kSymbolNameRoom;
  DWORD64 offset = 0;
  if (!s.Entry<SymGetSymFromAddr64Fn>(kSymbolFromAddress)(::GetCurrentProcess(), s.lastPc, &offset,
                                                          symbol))
    return false;
  // The name room ends the block; a full one has no terminator.
  size_t room = sizeof(s.symbol) - offsetof(IMAGEHLP_SYMBOL64, Name);
  size_t length = strnlen(symbol->Name, room);
  if (length >= size) length = size - 1;
  memcpy(name, symbol->Name, length);
  name[length] = '\0';
  *displacement = offset;
  return true;
}

bool Win32DebugLibrary::HasMinidumpWriter() const { return state_->miniDumpWriteDump != nullptr; }

bool Win32DebugLibrary::WriteMinidump(FileHandle file, const FaultRecord& fault) {
  State& s = *state_;
  if (s.miniDumpWriteDump == nullptr) return false;
  auto* delivery = static_cast<const Win32ExceptionDelivery*>(fault.system);
  MINIDUMP_EXCEPTION_INFORMATION exception{};
  exception.ThreadId = fault.threadId;
  exception.ExceptionPointers = delivery != nullptr ? delivery->pointers : nullptr;
  // The pointers are this process's own, the one being dumped.
  exception.ClientPointers = TRUE;
  return s.miniDumpWriteDump(::GetCurrentProcess(), ::GetCurrentProcessId(),
                             reinterpret_cast<HANDLE>(file), MiniDumpWithDataSegs,
                             delivery != nullptr ? &exception : nullptr, nullptr, nullptr) != FALSE;
}

}  // namespace lumisto::platform
