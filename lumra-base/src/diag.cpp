#include "lumra/base/diag.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace lumra::base {

void diag(std::string_view prefix, std::string_view message) {
  static std::mutex mu;
  std::string line;
  line.reserve(prefix.size() + message.size() + 3);
  line.append(prefix).append(": ").append(message).push_back('\n');
  std::lock_guard lk(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace lumra::base
