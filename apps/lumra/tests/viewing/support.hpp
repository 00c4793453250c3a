#pragma once

// What the media viewing tests share: media made with the ffmpeg program, subtitle files
// read back by ffmpeg's own readers, and a small disk that fills up.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/testing/process.hpp"

namespace lumra::viewing::test {

namespace fs = std::filesystem;

// Runs ffmpeg quietly with `args`; fails the test with its errors.
inline void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-v", "error", "-nostdin", "-y"});
  lumra::testing::RunOptions options;
  options.timeout = std::chrono::minutes(5);
  auto r = lumra::testing::run(args, options);
  ASSERT_TRUE(r.ok()) << r.err;
}

struct ReadCue {
  double start = 0;
  double end = 0;
  std::string text;  // as ffmpeg's decoder understood it, lines joined by "\N"
};

// The cues of a subtitle file as ffmpeg reads it: times from its packets, the text from
// its decoder (which turns markup into styling).
inline std::vector<ReadCue> read_back(const fs::path& file) {
  std::vector<ReadCue> out;
  auto times = lumra::testing::run({"ffprobe", "-v", "error", "-show_entries",
                                    "packet=pts_time,duration_time", "-of", "json", file.string()});
  EXPECT_TRUE(times.ok()) << times.err;
  auto parsed = base::parse_json(times.out);
  if (!parsed) return out;
  for (const auto& p : (*parsed)["packets"]) {
    const double start = std::stod(p["pts_time"].get<std::string>());
    out.push_back({start, start + std::stod(p["duration_time"].get<std::string>()), ""});
  }
  auto text = lumra::testing::run(
      {"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-f", "ass", "-"});
  EXPECT_TRUE(text.ok()) << text.err;
  std::istringstream lines(text.out);
  std::size_t i = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Dialogue:")) continue;
    if (line.ends_with('\r')) line.pop_back();
    // Nine commas come before the text.
    std::size_t at = 0;
    for (int comma = 0; comma < 9 && at != std::string::npos; ++comma) at = line.find(',', at) + 1;
    if (i < out.size()) out[i].text = line.substr(at);
    ++i;
  }
  EXPECT_EQ(i, out.size()) << "cues without text, or text without cues";
  return out;
}

// A tmpfs of `size` (as mount takes it, "512k") mounted on a folder for the test's
// length; none when this machine does not allow it.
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

// The names of a folder's entries, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lumra::viewing::test
