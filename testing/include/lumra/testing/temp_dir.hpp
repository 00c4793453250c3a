#pragma once

// A private temporary folder for one test, removed with everything in it.

#include <filesystem>
#include <string_view>

namespace lumra::testing {

class TempDir {
 public:
  // Made under the system's temporary folder, mode 0700; throws when it cannot be made.
  explicit TempDir(std::string_view prefix = "lumra-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace lumra::testing
