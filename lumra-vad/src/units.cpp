#include "lumra/vad/units.hpp"

#include <utility>

namespace lumra::vad {

Segmenter::Segmenter(std::uint32_t close_ms, std::uint32_t max_ms)
    : close_ms_(close_ms), max_ms_(max_ms) {
  preroll_.reserve(kPrerollRoom);
}

std::optional<Unit> Segmenter::push_near_pause(std::span<const float> samples,
                                               std::optional<Boundary> boundary,
                                               const PauseFinder& pauses) {
  if (boundary && boundary->is_start()) {
    speaking_ = true;
    ended_.reset();
  }

  if (!speaking_ && speech_.empty()) {
    preroll_.insert(preroll_.end(), samples.begin(), samples.end());
    if (preroll_.size() > kPreroll)
      preroll_.erase(preroll_.begin(),
                     preroll_.begin() + static_cast<std::ptrdiff_t>(preroll_.size() - kPreroll));
  } else {
    if (speech_.empty()) {
      start_ = total_ - preroll_.size();
      speech_.insert(speech_.end(), preroll_.begin(), preroll_.end());
      preroll_.clear();
    }
    speech_.insert(speech_.end(), samples.begin(), samples.end());
  }

  total_ += samples.size();
  if (ended_) ++*ended_;

  if (boundary && boundary->is_end()) {
    speaking_ = false;
    ended_ = 0;
  }

  const std::uint64_t len = speech_.size();
  if (len == 0) return std::nullopt;
  const bool too_long = len * 1000 >= static_cast<std::uint64_t>(max_ms_) * 16000;
  const bool silence_reached = ended_ && static_cast<std::uint64_t>(*ended_) * 512000 >
                                             static_cast<std::uint64_t>(close_ms_) * 16000;
  if (silence_reached) return close_whole();
  if (!too_long) return std::nullopt;

  // Too long and still no closing silence: cut at a pause in the later half.
  const std::optional<std::uint64_t> c =
      pauses ? pauses(start_ + len / 2, start_ + len) : std::nullopt;
  if (c && *c > start_ && *c < start_ + len) return split_at(*c);
  return close_whole();
}

Unit Segmenter::close_whole() {
  ended_.reset();
  Unit unit{std::exchange(speech_, {}), start_};
  start_ = total_;
  return unit;
}

Unit Segmenter::split_at(std::uint64_t at) {
  const auto k = static_cast<std::ptrdiff_t>(at - start_);
  Unit unit{std::vector<float>(speech_.begin(), speech_.begin() + k), start_};
  speech_.erase(speech_.begin(), speech_.begin() + k);
  start_ = at;
  return unit;
}

std::optional<Unit> Segmenter::cut(std::uint64_t at) {
  if (at <= start_ || at > start_ + speech_.size()) return std::nullopt;
  return split_at(at);
}

std::optional<Unit> Segmenter::take_open() {
  ended_.reset();
  if (speech_.empty()) return std::nullopt;
  return close_whole();
}

void Segmenter::reset() {
  speech_ = {};
  start_ = 0;
  preroll_ = {};
  preroll_.reserve(kPrerollRoom);
  ended_.reset();
  total_ = 0;
  speaking_ = false;
}

}  // namespace lumra::vad
