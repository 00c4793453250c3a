#include "meeting/drive.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lumra/base/text.hpp"

namespace lumra::meeting::drive {
namespace {

std::optional<Step> action(std::string_view word) {
  static constexpr std::pair<std::string_view, Step> kWords[] = {
      {"start", Step::Start},   {"end", Step::End},         {"pause", Step::Pause},
      {"resume", Step::Resume}, {"restart", Step::Restart}, {"quit", Step::Quit}};
  for (const auto& [w, s] : kWords)
    if (w == word) return s;
  return std::nullopt;
}

// A decimal number of seconds, not negative and small enough for the clock.
std::optional<std::chrono::nanoseconds> seconds(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  // Beyond about 292 years a step could never come; it is skipped like a bad one.
  const double ns = std::round(v * 1e9);
  if (ns >= 9.2e18) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

}  // namespace

std::vector<Timed> steps(std::string_view text) {
  std::vector<Timed> out;
  for (std::size_t from = 0; from <= text.size();) {
    auto cut = std::min(text.find(';', from), text.size());
    auto piece = base::text::trim(text.substr(from, cut - from));
    from = cut + 1;
    const auto at = piece.find('@');
    if (at == std::string_view::npos) continue;
    auto step = action(base::text::trim(piece.substr(0, at)));
    auto when = seconds(base::text::trim(piece.substr(at + 1)));
    if (step && when) out.push_back({*when, *step});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Timed& a, const Timed& b) { return a.at < b.at; });
  return out;
}

std::expected<void, base::Error> run(base::Crew& crew, std::vector<Timed> steps,
                                     std::chrono::steady_clock::time_point since,
                                     std::function<void(Step)> hand) {
  return crew.start(
      "lumra-drive", "scripted session",
      [steps = std::move(steps), since, hand = std::move(hand)](std::stop_token stop) {
        std::mutex mu;  // guards nothing: the stop-aware wait needs one
        std::condition_variable_any woken;
        for (const auto& s : steps) {
          std::unique_lock lock(mu);
          woken.wait_until(lock, stop, since + s.at, [] { return false; });
          if (stop.stop_requested()) return;
          hand(s.step);
        }
      });
}

}  // namespace lumra::meeting::drive
