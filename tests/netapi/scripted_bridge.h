// The scripted stand-in for the network bridge (scripted_bridge.py): the
// test writes its rules, hands its settings to the backend, and reads back
// what the backend asked.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "netapi/samba/bridge_client.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto::testing {

class ScriptedBridge {
 public:
  using json = nlohmann::json;

  explicit ScriptedBridge(const TempDir& dir)
      : scriptPath_(dir.PathOf("bridge.json")),
        logPath_(dir.PathOf("bridge.log")),
        onceDir_(dir.path()) {
    script_ = {{"hello", {{"status", 0}}}, {"log", logPath_}, {"rules", json::array()}};
  }

  // Requests that have every member of `match` get `answer` (the way `how`
  // says: answer, silent, die, malformed-first, wrong-id-first), `delayMs`
  // later; with `once`, only the first of them, across restarts.
  void Rule(json match, json answer, const std::string& how = "answer", int delayMs = 0,
            bool once = false) {
    json rule = {{"match", std::move(match)},
                 {"answer", std::move(answer)},
                 {"do", how},
                 {"delayMs", delayMs}};
    if (once) rule["once"] = onceDir_ + "/once-" + std::to_string(script_["rules"].size());
    script_["rules"].push_back(std::move(rule));
  }
  void Hello(json answer) { script_["hello"] = std::move(answer); }

  // Writes the script; the settings that start this bridge.
  netapi::BridgeSettings Settings(uint32_t timeoutMs = 5000) {
    std::ofstream(scriptPath_) << script_.dump();
    netapi::BridgeSettings s;
    s.program = std::string(LUMISTO_SOURCE_DIR) + "/tests/netapi/scripted_bridge.py";
    s.args = {scriptPath_};
    s.hello = {{"user", "CORP\\svc"}, {"passwordFile", "/etc/lumisto/password"}};
    s.timeoutMs = timeoutMs;
    s.restartGapMs = 0;
    return s;
  }

  // Every line the bridges of this script read, in order ("hello" lines
  // included), and the line each wrote at its start: its argv and
  // environment.
  std::vector<json> Requests() const { return Lines(false); }
  std::vector<json> Starts() const { return Lines(true); }
  // The requests with this "op".
  std::vector<json> Requests(const std::string& op) const {
    std::vector<json> found;
    for (auto& r : Requests())
      if (r.value("op", "") == op) found.push_back(r);
    return found;
  }
  std::string Log() const {
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::vector<json> Lines(bool starts) const {
    std::vector<json> lines;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) {
      json j = json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("argv") == starts) lines.push_back(std::move(j));
    }
    return lines;
  }

  const std::string scriptPath_;
  const std::string logPath_;
  const std::string onceDir_;
  json script_;
};

}  // namespace lumisto::testing
