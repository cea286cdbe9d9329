// Running tests of this binary again in a child process cut off from every
// network but its own loopback, for tests that ask the system's resolver:
// a name it does not know would otherwise go to the machine's name servers.
//
// The child has a network namespace of its own with only its loopback
// interface, brought up. On request it also has a mount namespace of its
// own, with files of the test bound over system files (a resolver
// configuration, a name service switch), and the system's resolver
// answering from a hosts file of the test through nss_wrapper.
//
// A test that needs it runs its own body only in the child:
//
//   if (!testing::Isolated()) {
//     ... RunIsolated({"Suite.Test", ...}) ...
//     return;
//   }
//   ... the test itself ...
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace lumisto::testing {

struct IsolatedRun {
  // The tests the child runs (its --gtest_filter).
  std::string filter;
  // A folder the run may write its own files to.
  std::string scratch;
  // Non-empty: the system's resolver answers from this hosts file
  // (nss_wrapper, preloaded into the child).
  std::string hostsFile;
  // Files bound over others ({file, over}) in a mount namespace of the
  // child's own.
  std::vector<std::pair<std::string, std::string>> bindMounts;
  // NAME=VALUE pairs added to the child's environment.
  std::vector<std::string> environment;
};

// The child's exit status when it could not be cut off; the caller skips.
inline constexpr int kNoIsolation = 77;

// True in a child that RunIsolated started.
inline bool Isolated() { return std::getenv("LUMISTO_ISOLATED") != nullptr; }

// The environment that makes the system's resolver (and every program run
// with it) answer from `hostsFile` through nss_wrapper. `scratch` receives
// the sanitizer's suppressions for the wrapper.
inline std::vector<std::string> NssWrapperEnvironment(const std::string& hostsFile,
                                                      const std::string& scratch) {
  // ThreadSanitizer cannot follow nss_wrapper's own locking (the library is
  // not built for it): calls from that library, and its clean-up at
  // process exit, are not watched.
  const std::string suppressions = scratch + "/tsan-nss-wrapper.supp";
  std::ofstream(suppressions) << "called_from_lib:libnss_wrapper.so\nmutex:_dl_call_fini\n";
  std::string tsan = "TSAN_OPTIONS=suppressions=" + suppressions;
  if (const char* options = std::getenv("TSAN_OPTIONS")) tsan += std::string(" ") + options;
  return {"LD_PRELOAD=libnss_wrapper.so", "NSS_WRAPPER_HOSTS=" + hostsFile,
          // The default holds 100 names.
          "NSS_WRAPPER_MAX_HOSTENTS=4096",
          // The sanitizers cannot run libc loaded with RTLD_DEEPBIND.
          "NSS_WRAPPER_DISABLE_DEEPBIND=1", tsan};
}

namespace isolated_detail {

// Brings the loopback interface of the current network namespace up.
inline bool LoopbackUp() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
  ::close(s);
  return up;
}

}  // namespace isolated_detail

// Runs the child and waits for it. Its exit status (0: every test passed),
// kNoIsolation when it could not be cut off, -1 when it did not end
// normally.
inline int RunIsolated(const IsolatedRun& run) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    // The caller's own choices win over the inherited ones.
    if (v.rfind("TSAN_OPTIONS=", 0) == 0 && !run.hostsFile.empty()) continue;
    env.push_back(std::move(v));
  }
  env.push_back("LUMISTO_ISOLATED=1");
  if (!run.hostsFile.empty()) {
    for (auto& v : NssWrapperEnvironment(run.hostsFile, run.scratch)) env.push_back(v);
  }
  for (const auto& v : run.environment) env.push_back(v);
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=" + run.filter;
  char* argv[] = {self.data(), filter.data(), nullptr};
  const bool mounts = !run.bindMounts.empty();

  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Only system calls from here on: the parent may have threads.
    if (::unshare(CLONE_NEWNET | (mounts ? CLONE_NEWNS : 0)) != 0) ::_exit(kNoIsolation);
    if (!isolated_detail::LoopbackUp()) ::_exit(kNoIsolation);
    if (mounts) {
      // Mounts made here stay here.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoIsolation);
      for (const auto& [file, over] : run.bindMounts)
        if (::mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0)
          ::_exit(kNoIsolation);
    }
    ::execve(self.c_str(), argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lumisto::testing
