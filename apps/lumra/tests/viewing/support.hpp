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
#include "lumra/testing/small_disk.hpp"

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
// Without a check, for polling a file still being written: nullopt while the two reads
// disagree (a cue written between them).
inline std::optional<std::vector<ReadCue>> try_read_back(const fs::path& file) {
  std::vector<ReadCue> out;
  auto times = lumra::testing::run({"ffprobe", "-v", "error", "-show_entries",
                                    "packet=pts_time,duration_time", "-of", "json", file.string()});
  if (!times.ok()) return std::nullopt;
  auto parsed = base::parse_json(times.out);
  if (!parsed) return std::nullopt;
  for (const auto& p : (*parsed)["packets"]) {
    const double start = std::stod(p["pts_time"].get<std::string>());
    out.push_back({start, start + std::stod(p["duration_time"].get<std::string>()), ""});
  }
  auto text = lumra::testing::run(
      {"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-f", "ass", "-"});
  if (!text.ok()) return std::nullopt;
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
  if (i != out.size()) return std::nullopt;
  return out;
}

inline std::vector<ReadCue> read_back(const fs::path& file) {
  auto cues = try_read_back(file);
  EXPECT_TRUE(cues) << "ffprobe or ffmpeg failed on " << file
                    << ", or found cues without text, or text without cues";
  return cues.value_or(std::vector<ReadCue>{});
}

using testing::names_in;
using testing::SmallDisk;

}  // namespace lumra::viewing::test
