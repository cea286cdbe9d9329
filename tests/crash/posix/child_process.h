// Running a program of the build as a child process, for the tests that
// make it crash on purpose.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumisto::testing {

struct ChildResult {
  bool finished = false;  // false: killed after the time-out
  int status = 0;         // as waitpid reports it
};

// Runs `argv` in `folder` with the test's environment plus `extraEnv`
// ("NAME=VALUE"), NOTIFY_SOCKET removed, and its standard output in
// `outputFile`. Waits at most `timeoutMs`.
inline ChildResult RunChild(const std::vector<std::string>& argv, const std::string& folder,
                            const std::vector<std::string>& extraEnv, const std::string& outputFile,
                            int timeoutMs = 30000) {
  // Everything the child needs is built before fork: after it, only calls
  // that cannot allocate are made.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = entry.rfind("NOTIFY_SOCKET=", 0) == 0;
    for (const std::string& extra : extraEnv) {
      std::string name = extra.substr(0, extra.find('=') + 1);
      if (entry.rfind(name, 0) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  ChildResult result;
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(120);
    int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) dup2(out, 1);
    execve(argp[0], argp.data(), envp.data());
    _exit(121);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t done = waitpid(pid, &result.status, WNOHANG);
    if (done == pid) {
      result.finished = true;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &result.status, 0);
  return result;
}

}  // namespace lumisto::testing
