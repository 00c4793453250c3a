#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lumra/base/json.hpp"

namespace lumra::meeting::test {

namespace fs = std::filesystem;
using Json = base::Json;

// A finished caption line as the engine sends it.
inline Json line_event(std::uint64_t id, std::string source, std::string target = "",
                       std::string lang = "en") {
  return Json{{"kind", "line"},
              {"id", id},
              {"speaker", 1},
              {"source", std::move(source)},
              {"target", std::move(target)},
              {"lang", {{"source", lang}, {"target", "fr"}}}};
}

// A tmpfs of `size` mounted on a folder for the test's length; none when this machine
// does not allow it.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const std::string& size) : at_(at) {
    fs::create_directories(at_);
    if (geteuid() != 0) {
      why_ = "mounting a small tmpfs needs root";
    } else if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
    } else {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lumra::meeting::test
