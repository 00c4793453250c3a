#include "lumra/testing/llama_server.hpp"

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::testing {
namespace {

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::filesystem::path llama_server_with_threads(const std::filesystem::path& program,
                                                int threads) {
  namespace fs = std::filesystem;
  static std::mutex mutex;
  static std::map<std::pair<fs::path, int>, fs::path> made;
  static TempDir dir("lumra-llama-server");
  std::lock_guard lock(mutex);
  if (auto found = made.find({program, threads}); found != made.end()) return found->second;
  const fs::path real = fs::absolute(program);
  const fs::path folder = dir / std::to_string(made.size());
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(real.parent_path())) {
    if (entry.path().filename() == real.filename()) continue;
    fs::create_symlink(entry.path(), folder / entry.path().filename());
  }
  // The last count given is the one the server takes.
  const std::string count = std::to_string(threads);
  const fs::path wrapper = folder / real.filename();
  write_file(wrapper, "#!/bin/sh\nexec " + shell_quoted(real.string()) + " \"$@\" -t " + count +
                          " -tb " + count + "\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  made.emplace(std::pair{program, threads}, wrapper);
  return wrapper;
}

}  // namespace lumra::testing
