#include "support.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace lumra::vad::testing {

std::expected<float, Error> ScriptedScorer::probability(std::span<const float>) {
  if (script_->fail_next) {
    std::string text = *std::exchange(script_->fail_next, std::nullopt);
    return std::unexpected(Error(text));
  }
  ++script_->frames;
  if (script_->scores.empty()) return 0.0f;
  float p = script_->scores.front();
  script_->scores.pop_front();
  return p;
}

Scripted::Scripted(std::uint32_t close_ms, std::uint32_t max_ms)
    : listener(Listener::with_scorer(std::make_unique<ScriptedScorer>(script), Thresholds{},
                                     close_ms, max_ms)) {}

void Scripted::add(float score, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) script->scores.push_back(score);
}

Outcome Scripted::push(float sample) {
  std::vector<float> frame(kFrameSamples, sample);
  auto out = listener.push(frame);
  if (!out) throw std::runtime_error(out.error().message());
  return std::move(*out);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumra-vad-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool run_fixture(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{LUMRA_PYTHON3,
                                std::string(LUMRA_TEST_SOURCE_DIR) + "/tests/fixtures/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv) == 0;
}

std::vector<float> read_floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

}  // namespace lumra::vad::testing
