// The fixture of the end-to-end tests: a scratch installation, the real
// agent on it (AgentProcess), connections to it and runs of lumisto-query
// against it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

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

  // What lumisto-query logons printed: whether the agent answered, the
  // newest time, the account at each address.
  struct Logons {
    bool answered = false;
    uint32_t newest = 0;
    std::map<std::string, std::string> accountAt;  // address -> account
  };
  Logons QueryLogons(uint32_t since) {
    QueryRun run = Query("logons --since " + std::to_string(since));
    Logons logons;
    logons.answered = run.status == 0;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("newest ", 0) == 0) {
        logons.newest = static_cast<uint32_t>(std::stoul(line.substr(7)));
      } else if (auto tab = line.find('\t'); tab != std::string::npos) {
        logons.accountAt[line.substr(tab + 1)] = line.substr(0, tab);
      }
    }
    return logons;
  }
  // Queries every 200 ms until `done` holds for the logons since `since`,
  // for at most `seconds`; the last answer.
  template <typename F>
  Logons WaitForLogons(uint32_t since, int seconds, F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Logons logons;
    do {
      logons = QueryLogons(since);
      if (logons.answered && done(logons)) return logons;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return logons;
  }

  TempDir dir_{"agent"};
  AgentProcess agent_{dir_.path()};
  platform::Sockets& sockets_ = *testing::RealSystem().sockets;
};

}  // namespace lumisto::testing
