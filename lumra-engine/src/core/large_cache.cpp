#include "lumra/engine/core/large_cache.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace lumra::engine::core::large_cache {

namespace {

constexpr const char* kName = "MallocLargeCache";

// The arguments exactly as the kernel holds them, bytes and all.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

void turn_off() {
  if (std::getenv(kName) != nullptr) return;
  auto args = own_arguments();
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "%s: cannot find this executable to restart it: %s\n", kName,
                 error.message().c_str());
    return;
  }
  // Linux hands a program started without arguments an empty argument zero, so an
  // empty one counts as none.
  if (args.empty()) args.emplace_back();
  if (args.front().empty()) args.front() = program.string();
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string setting = std::string(kName) + "=0";
  std::vector<char*> envp;
  for (char** entry = environ; entry && *entry; ++entry) envp.push_back(*entry);
  envp.push_back(setting.data());
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), envp.data());
  std::fprintf(stderr, "%s: cannot restart with the large-block cache off: %s\n", kName,
               std::strerror(errno));
}

}  // namespace lumra::engine::core::large_cache
