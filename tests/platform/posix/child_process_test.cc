// Children started with pipes: what goes in comes out, a child that stops
// reading or has gone costs a write its time-out and no signal, nothing of
// the parent's leaks into it, and its end is told as it happened.
#include "platform/posix/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace lumisto {
namespace {

using platform::ChildExit;
using platform::PosixProcessLauncher;

// Everything the child writes until it closes its output.
std::string ReadAll(platform::ChildProcess& child) {
  std::string out;
  char buffer[4096];
  long n;
  while ((n = child.Read(buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

class ChildProcessTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::ChildProcess> Start(const std::string& program,
                                                const std::vector<std::string>& args) {
    std::string error;
    auto child = launcher_.Start(program, args, &error);
    EXPECT_NE(child, nullptr) << error;
    return child;
  }
  PosixProcessLauncher launcher_;
};

TEST_F(ChildProcessTest, WhatGoesInComesOutAndTheExitIsTold) {
  auto child = Start("/bin/sh", {"-c", "cat; exit 7"});
  ASSERT_NE(child, nullptr);
  const std::string text = "one line\nand another\n";
  EXPECT_TRUE(child->Write(text.data(), text.size(), 1000));
  child->CloseInput();
  EXPECT_EQ(ReadAll(*child), text);
  ChildExit exit = child->Wait();
  EXPECT_FALSE(exit.signaled);
  EXPECT_EQ(exit.number, 7);
  // Collected: a second Wait says the same, and Kill signals nobody.
  child->Kill();
  EXPECT_EQ(child->Wait().number, 7);
}

TEST_F(ChildProcessTest, AKilledChildEndsItsOutputAndIsToldAsSignalled) {
  auto child = Start("/bin/sleep", {"30"});
  ASSERT_NE(child, nullptr);
  child->Kill();
  char c;
  EXPECT_EQ(child->Read(&c, 1), 0);
  ChildExit exit = child->Wait();
  EXPECT_TRUE(exit.signaled);
  EXPECT_EQ(exit.number, SIGKILL);
}

TEST_F(ChildProcessTest, WritesToAChildThatDoesNotReadFailWithoutASignal) {
  // The test keeps the default action of SIGPIPE, which would end it.
  struct sigaction previous, byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &byDefault, &previous);

  std::string block(1 << 20, 'x');
  auto gone = Start("/bin/true", {});
  ASSERT_NE(gone, nullptr);
  gone->Wait();
  EXPECT_FALSE(gone->Write(block.data(), block.size(), 1000));

  // One that runs but never reads: the write fills the pipe, then waits out
  // its time.
  auto deaf = Start("/bin/sleep", {"30"});
  ASSERT_NE(deaf, nullptr);
  EXPECT_FALSE(deaf->Write(block.data(), block.size(), 100));
  // After CloseInput nothing more is written.
  deaf->CloseInput();
  EXPECT_FALSE(deaf->Write("x", 1, 100));
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(ChildProcessTest, TheChildHasOnlyItsStandardDescriptors) {
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);  // no close-on-exec
  // ls lists the descriptors it has open: 0, 1, 2 and the one of the
  // listing itself.
  auto child = Start("/bin/ls", {"/proc/self/fd"});
  ASSERT_NE(child, nullptr);
  child->CloseInput();
  std::string listing = ReadAll(*child);
  child->Wait();
  ::close(leaky[0]);
  ::close(leaky[1]);
  EXPECT_EQ(listing, "0\n1\n2\n3\n");
}

TEST_F(ChildProcessTest, AProgramThatCannotRunIsNotStarted) {
  std::string error;
  EXPECT_EQ(launcher_.Start("/nonexistent/lumisto-netbridge", {}, &error), nullptr);
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(launcher_.Start("/etc/passwd", {}, &error), nullptr);
  EXPECT_EQ(error, "Permission denied");
}

}  // namespace
}  // namespace lumisto
