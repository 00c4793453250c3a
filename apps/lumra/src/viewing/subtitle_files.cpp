#include "viewing/subtitle_files.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/version.hpp"
#include "privacy/personal.hpp"

namespace lumra::viewing {
namespace {

namespace fs = std::filesystem;

std::string app_name() { return fmt::format("Lumra {}", base::kVersion); }

std::uint64_t to_ms(double seconds) {
  if (!(seconds > 0)) return 0;
  const double ms = std::round(seconds * 1000.0);
  if (ms >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Every line end (LF, CRLF, a lone CR) joins lines: a CR left inside a cue is a line
// break to one player and nothing to another.
std::string cleaned(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    const auto line = base::text::trim(text.substr(0, end));
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out += line;
    }
    if (end == std::string_view::npos) break;
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text = text.substr(end + (crlf ? 2 : 1));
  }
  replace_all(out, "-->", "\u2192");
  return out;
}

// The cues in order with their written times and shown text.
struct Shown {
  Span span;
  std::string text;
};

std::vector<Shown> shown(const Contents& c) {
  std::vector<std::pair<double, double>> heard;
  heard.reserve(c.cues.size());
  for (const auto& [id, cue] : c.cues) heard.emplace_back(cue.from, cue.to);
  const auto spans = playable(heard);
  std::vector<Shown> out;
  out.reserve(c.cues.size());
  std::size_t i = 0;
  for (const auto& [id, cue] : c.cues) {
    std::string text;
    if (c.mask) {
      text = cue_text(
          Cue{privacy::personal::mask(cue.source), privacy::personal::mask(cue.target), 0, 0},
          c.original);
    } else {
      text = cue_text(cue, c.original);
    }
    out.push_back({spans[i++], std::move(text)});
  }
  return out;
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<Contents> Session::contents(std::uint64_t updated_ms) const {
  if (!base) return std::nullopt;
  return Contents{*base, started, original, languages, cues, server, mask, updated_ms};
}

std::vector<Span> playable(const std::vector<std::pair<double, double>>& heard) {
  std::vector<Span> out(heard.size());
  double previous = 0;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    double start = heard[i].first;
    if (!(start > previous)) start = previous;
    out[i].start = previous = start;
  }
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const double start = out[i].start;
    double end = std::max(heard[i].second, start + 1.0);
    if (i + 1 < heard.size() && out[i + 1].start > start) end = std::min(end, out[i + 1].start);
    out[i].end = std::max(end, start + 0.001);
  }
  return out;
}

std::string clock_text(double seconds, char separator) {
  const std::uint64_t ms = to_ms(seconds);
  return fmt::format("{:02}:{:02}:{:02}{}{:03}", ms / 3'600'000, (ms / 60'000) % 60,
                     (ms / 1000) % 60, separator, ms % 1000);
}

std::string cue_text(const Cue& cue, bool original) {
  const std::string source = cleaned(cue.source);
  const std::string target = cleaned(cue.target);
  if (target.empty()) return source;
  if (original && !source.empty() && source != target) return target + "\n" + source;
  return target;
}

std::string srt_text(const Contents& c) {
  std::string out;
  std::size_t n = 0;
  for (auto& [span, text] : shown(c)) {
    // "<" starts a tag for SubRip players; a word joiner after it keeps it a character.
    replace_all(text, "<", "<\u2060");
    replace_all(text, "\n", "\r\n");
    out += fmt::format("{}\r\n{} --> {}\r\n{}\r\n\r\n", ++n, clock_text(span.start, ','),
                       clock_text(span.end, ','), text);
  }
  return out;
}

std::string vtt_text(const Contents& c) {
  std::string out = fmt::format(
      "WEBVTT\n\nNOTE\nAI-generated captions made automatically by {} ({}). They may contain "
      "errors.\n\n",
      app_name(), c.server ? "a translation server translated some of them" : "on this device");
  for (auto& [span, text] : shown(c)) {
    // Cue text is markup in WebVTT: "&" and "<" would start entities and tags.
    replace_all(text, "&", "&amp;");
    replace_all(text, "<", "&lt;");
    replace_all(text, ">", "&gt;");
    out += fmt::format("{} --> {}\n{}\n\n", clock_text(span.start, '.'), clock_text(span.end, '.'),
                       text);
  }
  return out;
}

std::string sidecar_text(const Contents& c) {
  Json j = Json::object();
  j["ai_generated"] = true;
  j["cues"] = c.cues.size();
  j["languages"] = c.languages.is_object() ? c.languages : Json(nullptr);
  j["lumra_subtitles"] = 1;
  j["made"] = Json{{"app", app_name()}, {"server", c.server}};
  j["original"] = c.original;
  j["started"] = c.started;
  j["updated"] = c.updated;
  return base::dump_json(j, 2);
}

std::string write_error(std::error_code code) {
  if (code == std::errc::no_space_on_device) return "disk-full";
  return fmt::format("{} (os error {})", code.message(), code.value());
}

std::optional<std::string> write_atomic(const fs::path& path, std::string_view bytes) {
  // Only the folders made here are narrowed; existing ones stay as they are.
  fs::path built;
  for (const auto& piece : path.parent_path()) {
    built /= piece;
    std::error_code ec;
    if (fs::is_directory(built, ec)) continue;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
      return write_error(std::error_code(errno, std::generic_category()));
  }
  base::AtomicWriteOptions options;
  options.private_file = true;
  auto written = base::write_file_atomic_coded(path, bytes, options);
  if (!written) return write_error(written.error().code);
  return std::nullopt;
}

std::optional<std::string> write_files(const Contents& c) {
  const std::string json = sidecar_text(c);
  auto with = [&](std::string_view ext) {
    return fs::path(c.base.string() + "." + std::string(ext));
  };
  if (auto failed = write_atomic(with("srt"), srt_text(c))) return failed;
  if (auto failed = write_atomic(with("vtt"), vtt_text(c))) return failed;
  return write_atomic(with("json"), json);
}

bool is_session_name(std::string_view name) {
  if (!name.starts_with(kSessionPrefix)) return false;
  const auto number = name.substr(kSessionPrefix.size());
  return number.size() <= 20 && digits(number);
}

}  // namespace lumra::viewing
