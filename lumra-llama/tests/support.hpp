#pragma once

// What the tests of the server, the hub and the linked model share.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumra/llama/config.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/tiny_gguf.hpp"
#include "lumra/translate/translator/chat.hpp"

namespace lumra::llama::test {

// Environment variables set for one test (the children inherit them), put back after.
class Env {
 public:
  Env(std::initializer_list<std::pair<const char*, std::string>> vars) {
    for (const auto& [name, value] : vars) {
      set_.push_back(std::make_unique<testing::ScopedEnv>(name, value.c_str()));
    }
  }

 private:
  std::vector<std::unique_ptr<testing::ScopedEnv>> set_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Alive and not a zombie.
inline bool alive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

inline bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  return lumra::testing::eventually([&] { return !alive(pid); }, limit);
}

inline std::string cmdline(pid_t pid) {
  std::string s = slurp("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : s) {
    if (c == '\0') c = ' ';
  }
  return s;
}

// The descriptors of a process that are pipes.
inline std::vector<int> pipe_fds(pid_t pid) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().starts_with("pipe:")) {
      out.push_back(std::stoi(e.path().filename().string()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Processes whose command line holds `text`.
inline std::vector<pid_t> processes_with(const std::string& text) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (alive(pid) && cmdline(pid).find(text) != std::string::npos) out.push_back(pid);
  }
  return out;
}

// The watchdog shells that guard `child`.
inline std::vector<pid_t> watchdogs_of(pid_t child) {
  return processes_with("lumra-watchdog " + std::to_string(child));
}

// `tag` names the model file, so a test can find its own children among others'.
// A translation request as the translator sends one.
inline const std::vector<translate::translator::Message> kAsk = {
    translate::translator::Message::system("Translate into Korean."),
    translate::translator::Message::user("Good morning, everyone.")};

inline ServerConfig fake_config(const std::string& tag = "fake") {
  ServerConfig c = ServerConfig::make(LUMRA_FAKE_LLAMA_SERVER, "/models/" + tag + ".gguf");
  c.ready_timeout = std::chrono::seconds(10);
  return c;
}

inline const testing::TinyGguf& tiny() {
  static const testing::TinyGguf model = testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
  return model;
}

inline ServerConfig real_config() {
  ServerConfig c = ServerConfig::make(LUMRA_LLAMA_SERVER, tiny().model);
  c.context = 2048;
  c.threads = 2;
  c.ready_timeout = std::chrono::seconds(60);
  return c;
}

}  // namespace lumra::llama::test
