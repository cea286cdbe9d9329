// The fixture of the end-to-end tests: a scratch installation, the real
// agent on it (AgentProcess), connections to it and runs of lumisto-query
// against it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/socket.h"
#include "tests/e2e/agent_process.h"
#include "tests/fakes/real_system.h"
#include "tests/fakes/temp_dir.h"
#include "tools/agent_connection.h"

namespace lumisto::testing {

class AgentEndToEnd : public ::testing::Test {
 protected:
  // What lumisto-query wrote to its standard output, and its exit status
  // (-1 when it did not run or did not end normally).
  struct QueryRun {
    int status = -1;
    std::string out;
  };

  // Starts the agent; the test fails when it does not come up.
  void StartAgent() {
    std::string error;
    ASSERT_TRUE(agent_.Start(&error)) << error;
  }

  // A connection to the agent from `source` (dotted, loopback), or
  // 127.0.0.1. Replies are waited for ten seconds at most.
  std::unique_ptr<peer::AgentConnection> Connect(const char* source = nullptr) {
    auto c = std::make_unique<peer::AgentConnection>(sockets_, 10);
    uint32_t from = 0;
    if (source != nullptr) platform::ParseIPv4(source, &from);
    std::string error;
    uint32_t to = 0;
    platform::ParseIPv4("127.0.0.1", &to);
    EXPECT_TRUE(c->Connect(to, agent_.port(), from, &error)) << error;
    return c;
  }

  // Runs lumisto-query with these arguments (shell-quoted by the caller),
  // `input` (single-quoted here) on its standard input.
  QueryRun Query(const std::string& arguments, const std::string& input = "") {
    std::string command = std::string(LUMISTO_BIN_DIR) + "/lumisto-query --port " +
                          std::to_string(agent_.port()) + " " + arguments + " 2>/dev/null";
    if (!input.empty()) command = "printf '%s' '" + input + "' | " + command;
    QueryRun run;
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) run.out.append(buffer, n);
    int status = ::pclose(out);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  TempDir dir_{"agent"};
  AgentProcess agent_{dir_.path()};
  platform::Sockets& sockets_ = *testing::RealSystem().sockets;
};

}  // namespace lumisto::testing
