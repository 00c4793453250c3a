#pragma once

// A kept subtitle session on disk: three files sharing one base path, a SubRip file, a
// WebVTT file and a JSON sidecar without caption text. Every write rewrites all three
// from the whole session, each atomically and owner-only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "lumra/base/json.hpp"

namespace lumra::viewing {

using Json = base::Json;

inline constexpr std::string_view kSessionPrefix = "lumra-subtitles-";

struct Cue {
  std::string source;  // heard, trimmed
  std::string target;  // translated, trimmed, may be empty
  double from = 0;     // seconds
  double to = 0;
  bool operator==(const Cue&) const = default;
};

using Cues = std::map<std::uint64_t, Cue>;  // by line id, which fixes the order

// What one write of the files is made from.
struct Contents {
  std::filesystem::path base;  // folder joined with the session name
  std::uint64_t started = 0;
  bool original = false;
  Json languages = nullptr;
  Cues cues;
  bool server = false;  // some line was translated by a server
  bool mask = false;    // personal data masked in the written text
  std::uint64_t updated = 0;
};

// The keeping state of one viewing run (guarded by its owner's lock).
struct Session {
  std::optional<std::uint64_t> run_start;
  std::optional<std::filesystem::path> base;  // absent while keeping is off
  std::uint64_t started = 0;
  bool original = false;
  std::optional<std::string> error;  // of the last failed write
  Json languages = nullptr;
  std::map<std::uint64_t, std::pair<double, double>> times;  // heard, not yet a cue
  Cues cues;
  bool server = false;
  bool mask = false;

  // None while keeping is off.
  std::optional<Contents> contents(std::uint64_t updated_ms) const;
};

// One cue's start and end as written.
struct Span {
  double start = 0;
  double end = 0;
  bool operator==(const Span&) const = default;
};
// Starts never go back, ends last at least a second unless the next cue starts sooner,
// and never less than a millisecond.
std::vector<Span> playable(const std::vector<std::pair<double, double>>& heard);

// "hh:mm:ss,mmm" (hours not limited to two digits); `separator` before the milliseconds.
std::string clock_text(double seconds, char separator);
// The shown text: lines joined, "-->" replaced, the original under the translation.
std::string cue_text(const Cue& cue, bool original);

std::string srt_text(const Contents& contents);
std::string vtt_text(const Contents& contents);
std::string sidecar_text(const Contents& contents);

// "disk-full" for a full disk, else the system's description with its number.
std::string write_error(std::error_code code);
// Missing folders made owner-only; the file written whole or not at all.
[[nodiscard]] std::optional<std::string> write_atomic(const std::filesystem::path& path,
                                                      std::string_view bytes);
// SubRip, WebVTT, then the sidecar; stops at the first failure and answers its text.
[[nodiscard]] std::optional<std::string> write_files(const Contents& contents);

// "lumra-subtitles-" followed by 1 to 20 ASCII digits.
bool is_session_name(std::string_view name);

}  // namespace lumra::viewing
