#include "platform/posix/libunwind_library.h"

#include <dlfcn.h>

#include <cstring>
#include <new>

// Only the local (same-process) variant of each entry point is used.
#define UNW_LOCAL_ONLY
#include <libunwind.h>

namespace lumisto::platform {

namespace {

using GetContextFn = int (*)(unw_context_t*);
using InitLocal2Fn = int (*)(unw_cursor_t*, unw_context_t*, int);
using StepFn = int (*)(unw_cursor_t*);
using GetRegFn = int (*)(unw_cursor_t*, int, unw_word_t*);
using GetProcNameFn = int (*)(unw_cursor_t*, char*, size_t, unw_word_t*);
using SetCachingPolicyFn = int (*)(unw_addr_space_t, unw_caching_policy_t);

}  // namespace

struct LibunwindLibrary::State {
  void* handle = nullptr;
  GetContextFn getContext = nullptr;
  InitLocal2Fn initLocal2 = nullptr;
  StepFn step = nullptr;
  GetRegFn getReg = nullptr;
  GetProcNameFn getProcName = nullptr;

  // The walk in progress.
  unw_cursor_t cursor;
  unw_context_t context;
  bool walking = false;
  bool atEnd = false;
  bool haveCurrent = false;   // `current` holds the frame under the cursor
  unw_cursor_t symbolCursor;  // the frame last handed out, for its name
  WalkFrame current;
};

LibunwindLibrary::LibunwindLibrary() : state_(new State) {}

LibunwindLibrary::~LibunwindLibrary() {
  if (state_->handle != nullptr) dlclose(state_->handle);
  delete state_;
}

LibraryLoad LibunwindLibrary::Load() {
  if (state_->handle != nullptr) return LibraryLoad::kLoaded;
  void* handle = dlopen(kFileName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return LibraryLoad::kNotFound;
  State& s = *state_;
  s.getContext = reinterpret_cast<GetContextFn>(dlsym(handle, "_Ux86_64_getcontext"));
  s.initLocal2 = reinterpret_cast<InitLocal2Fn>(dlsym(handle, "_ULx86_64_init_local2"));
  s.step = reinterpret_cast<StepFn>(dlsym(handle, "_ULx86_64_step"));
  s.getReg = reinterpret_cast<GetRegFn>(dlsym(handle, "_ULx86_64_get_reg"));
  s.getProcName = reinterpret_cast<GetProcNameFn>(dlsym(handle, "_ULx86_64_get_proc_name"));
  auto setCaching =
      reinterpret_cast<SetCachingPolicyFn>(dlsym(handle, "_ULx86_64_set_caching_policy"));
  auto* addressSpace = static_cast<unw_addr_space_t*>(dlsym(handle, "_ULx86_64_local_addr_space"));
  if (!s.getContext || !s.initLocal2 || !s.step || !s.getReg || !s.getProcName || !setCaching ||
      !addressSpace) {
    dlclose(handle);
    return LibraryLoad::kMissingProcedures;
  }
  // The shared cache takes a lock, which a thread that crashed while holding
  // it would never release.
  setCaching(*addressSpace, UNW_CACHE_NONE);
  s.handle = handle;
  return LibraryLoad::kLoaded;
}

bool LibunwindLibrary::Start(int* error) {
  State& s = *state_;
  int rc = s.handle == nullptr ? -UNW_EUNSPEC : s.getContext(&s.context);
  if (rc == 0) {
    rc = s.initLocal2(&s.cursor, &s.context, 0);
    if (rc > 0) rc = 0;
  }
  if (rc != 0) *error = rc;
  return rc == 0;
}

bool LibunwindLibrary::BeginWalk(const void* context) {
  State& s = *state_;
  s.walking = s.atEnd = s.haveCurrent = false;
  if (s.handle == nullptr || context == nullptr) return false;
  memcpy(&s.context, context, sizeof(s.context));
  if (s.initLocal2(&s.cursor, &s.context, UNW_INIT_SIGNAL_FRAME) < 0) return false;
  s.walking = true;
  return true;
}

bool LibunwindLibrary::NextFrame(WalkFrame* frame) {
  State& s = *state_;
  if (!s.walking || s.atEnd) return false;
  unw_word_t pc = 0, sp = 0;
  if (s.getReg(&s.cursor, UNW_REG_IP, &pc) < 0 || s.getReg(&s.cursor, UNW_REG_SP, &sp) < 0) {
    s.atEnd = true;
    return false;
  }
  memcpy(&s.symbolCursor, &s.cursor, sizeof(s.cursor));
  frame->pc = pc;
  frame->frame = sp;
  // The caller's stack pointer, once stepped to, is this frame's canonical
  // frame address.
  if (s.step(&s.cursor) > 0) {
    unw_word_t callerSp = 0;
    if (s.getReg(&s.cursor, UNW_REG_SP, &callerSp) >= 0) frame->frame = callerSp;
  } else {
    s.atEnd = true;
  }
  s.haveCurrent = true;
  return true;
}

bool LibunwindLibrary::FrameSymbol(char* name, size_t size, uint64_t* displacement) {
  State& s = *state_;
  if (!s.haveCurrent || size == 0) return false;
  unw_word_t offset = 0;
  int rc = s.getProcName(&s.symbolCursor, name, size, &offset);
  // A name cut to fit the buffer is still the right name's beginning.
  if (rc < 0 && rc != -UNW_ENOMEM) return false;
  name[size - 1] = '\0';
  *displacement = offset;
  return true;
}

}  // namespace lumisto::platform
