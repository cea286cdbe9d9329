// Children started with posix_spawn, talked to through two pipes.
#include "platform/posix/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/mutex.h"

extern char** environ;

namespace lumisto::platform {

namespace {

void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// write() with SIGPIPE held back on this thread: a child that has closed
// its input makes the write fail with EPIPE, and the signal that comes with
// it is taken here instead of reaching the process.
ssize_t WriteWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  ssize_t n = ::write(fd, data, size);
  int error = errno;
  if (n < 0 && error == EPIPE && !sigismember(&previous, SIGPIPE)) {
    struct timespec none = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

class PosixChildProcess : public ChildProcess {
 public:
  PosixChildProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

  ~PosixChildProcess() override {
    Kill();
    Wait();
    CloseFd(&input_);
    CloseFd(&output_);
  }

  int Id() const override { return pid_; }

  bool Write(const char* data, size_t size, uint32_t timeoutMs) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    MutexLock lock(&inputMu_);
    while (size > 0) {
      if (input_ < 0) return false;
      ssize_t n = WriteWithoutSigpipe(input_, data, size);
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      struct pollfd p = {input_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
    return true;
  }

  void CloseInput() override {
    MutexLock lock(&inputMu_);
    CloseFd(&input_);
  }

  long Read(char* data, size_t size) override {
    for (;;) {
      ssize_t n = ::read(output_, data, size);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  }

  void Kill() override {
    MutexLock lock(&stateMu_);
    // Until collected, the child's id cannot name another process: even
    // once it has ended it stays as a zombie (Wait looks without
    // collecting first).
    if (!collected_) ::kill(pid_, SIGKILL);
  }

  ChildExit Wait() override {
    MutexLock waitLock(&waitMu_);
    {
      MutexLock lock(&stateMu_);
      if (collected_) return exit_;
    }
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    MutexLock lock(&stateMu_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    collected_ = true;
    if (WIFSIGNALED(status)) {
      exit_.signaled = true;
      exit_.number = WTERMSIG(status);
    } else {
      exit_.number = WEXITSTATUS(status);
    }
    return exit_;
  }

 private:
  const pid_t pid_;
  Mutex inputMu_;
  int input_ GUARDED_BY(inputMu_);  // write end of the child's standard input
  int output_;                      // read end of its standard output; read by one thread
  Mutex waitMu_;                    // one Wait at a time; guards no field
  Mutex stateMu_;
  bool collected_ GUARDED_BY(stateMu_) = false;
  ChildExit exit_ GUARDED_BY(stateMu_);
};

}  // namespace

std::unique_ptr<ChildProcess> PosixProcessLauncher::Start(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          std::string* error) {
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  if (::pipe2(output, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    ::close(input[0]);
    ::close(input[1]);
    return nullptr;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // Sockets and files the agent opened without close-on-exec stay with it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The spawn reports a program that cannot be run (missing, not
  // executable, a bad interpreter line) as its own failure.
  int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  if (result != 0) {
    *error = std::strerror(result);
    ::close(input[1]);
    ::close(output[0]);
    return nullptr;
  }
  // Writes wait through poll, so that a child that stops reading costs the
  // writer its time-out and no more.
  ::fcntl(input[1], F_SETFL, ::fcntl(input[1], F_GETFL) | O_NONBLOCK);
  return std::make_unique<PosixChildProcess>(pid, input[1], output[0]);
}

}  // namespace lumisto::platform
