// Programs the agent starts and talks to through pipes (the network bridge).
//
// A child is started from a program path and a list of arguments, never
// through a shell. Its standard input and output are pipes to the agent;
// its standard error is the agent's. It inherits nothing else the agent has
// open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumisto::platform {

// How a child ended.
struct ChildExit {
  bool signaled = false;  // ended by signal `number`; otherwise exited with status `number`
  int number = 0;
};

// One started child. Read, Kill and Wait may be called from one thread while
// Write and CloseInput are called from another; each of Read, Write and Wait
// from one thread at a time.
class ChildProcess {
 public:
  // Ends the child (SIGKILL) when Wait has not collected it, and collects it.
  virtual ~ChildProcess() = default;

  virtual int Id() const = 0;

  // Writes all `size` bytes to the child's standard input, waiting at most
  // `timeoutMs` for the child to take them. False when it did not take them
  // all in that time, its input is closed, or it has ended; the process is
  // never signalled for writing to a closed pipe.
  virtual bool Write(const char* data, size_t size, uint32_t timeoutMs) = 0;

  // Closes the child's standard input: it reads its end.
  virtual void CloseInput() = 0;

  // Reads from the child's standard output into `data` (at most `size`
  // bytes), waiting until something comes. The count read; 0 at the end of
  // its output (it closed it, or ended); -1 on an error.
  virtual long Read(char* data, size_t size) = 0;

  // Ends the child at once (SIGKILL). Nothing once it has been collected, so
  // no other process is ever signalled.
  virtual void Kill() = 0;

  // Waits until the child has ended, collects it and says how it ended.
  // Later calls return the same.
  virtual ChildExit Wait() = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts `program` (a path, not searched for) with `args` as its
  // arguments after its name. Null, with the reason in `*error`, when it
  // cannot be started or its file cannot be run.
  virtual std::unique_ptr<ChildProcess> Start(const std::string& program,
                                              const std::vector<std::string>& args,
                                              std::string* error) = 0;
};

}  // namespace lumisto::platform
