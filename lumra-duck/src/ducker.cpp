#include "lumra/duck/ducker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/json.hpp"

namespace lumra::duck {
namespace {

// Levels this close count as unchanged.
constexpr float kSameLevel = 0.005f;

bool same_level(float a, float b) { return std::abs(a - b) <= kSameLevel; }

std::string number(float v) { return std::isfinite(v) ? fmt::format("{}", v) : "null"; }

}  // namespace

std::string state_text(std::span<const Lowered> list) {
  std::string out = "[";
  for (const auto& l : list) {
    if (out.size() > 1) out += ',';
    out += fmt::format(R"({{"instance":{},"identifier":{},"before":{},"set":{}}})",
                       base::dump_json(base::Json(l.instance)),
                       base::dump_json(base::Json(l.identifier)), number(l.before), number(l.set));
  }
  return out + "]";
}

Ducker::Ducker(DuckerOptions options, std::vector<Lowered> lowered)
    : options_(std::move(options)), lowered_(std::move(lowered)), level_(options_.default_level) {}

Ducker::~Ducker() { restore(); }

bool Ducker::is_lowered() const {
  std::lock_guard lk(mu_);
  return !lowered_.empty();
}

void Ducker::set_level(float level) {
  level_ = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : options_.default_level;
}

float Ducker::level() const { return level_; }

void Ducker::fade(std::span<const Fade> entries, base::Duration duration) {
  const std::uint32_t n = std::max<std::uint32_t>(options_.steps, 1);
  for (std::uint32_t i = 1; i <= n; ++i) {
    const float share = static_cast<float>(i) / static_cast<float>(n);
    for (const auto& e : entries) {
      const float level = i == n ? e.to : e.from + share * (e.to - e.from);
      (void)options_.mixer->set_session_level(e.instance, level);
    }
    if (i < n) options_.clock->sleep(duration / n);
  }
}

void Ducker::restore() {
  std::lock_guard lk(mu_);
  if (lowered_.empty()) return;
  auto sessions = options_.mixer->sessions();
  if (!sessions) return;
  std::vector<Lowered> entries = std::move(lowered_);
  lowered_.clear();

  // Each entry gets at most one session and no session serves two entries: its own
  // instance first, then a session of the same application, preferably still at the
  // lowered level.
  std::vector<std::optional<std::size_t>> match(entries.size());
  std::vector<bool> used(sessions->size(), false);
  auto take = [&](std::size_t e, auto&& fits) {
    for (std::size_t s = 0; s < sessions->size(); ++s) {
      if (used[s] || !fits((*sessions)[s])) continue;
      used[s] = true;
      match[e] = s;
      return true;
    }
    return false;
  };
  for (std::size_t e = 0; e < entries.size(); ++e)
    take(e, [&](const Session& s) { return s.instance == entries[e].instance; });
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (match[e]) continue;
    const Lowered& l = entries[e];
    if (!take(e, [&](const Session& s) {
          return s.identifier == l.identifier && same_level(s.level, l.set);
        }))
      take(e, [&](const Session& s) { return s.identifier == l.identifier; });
  }

  std::vector<Lowered> back, kept;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (!match[e]) {
      kept.push_back(std::move(entries[e]));
      continue;
    }
    const Session& s = (*sessions)[*match[e]];
    if (!same_level(s.level, entries[e].set)) continue;  // someone changed it since
    entries[e].instance = s.instance;
    back.push_back(std::move(entries[e]));
  }
  std::vector<Fade> fades;
  for (const auto& l : back) fades.push_back(Fade{l.instance, l.set, l.before});
  fade(fades, options_.fade_time);
  for (auto& l : back)
    if (!options_.mixer->set_session_level(l.instance, l.before)) kept.push_back(std::move(l));
  lowered_ = std::move(kept);
  write(lowered_);
}

void Ducker::write(std::span<const Lowered> list) const {
  if (!options_.state_file) return;
  const auto& path = *options_.state_file;
  std::error_code ec;
  if (list.empty()) {
    std::filesystem::remove(path, ec);
    return;
  }
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  (void)base::write_file_atomic(path, state_text(list), {.temp_suffix = "tmp"});
}

}  // namespace lumra::duck
