#include "lumra/engine/listen/levels.hpp"

#include <algorithm>
#include <cmath>

#include "lumra/engine/listen/cuts.hpp"
#include "lumra/translate/translator/pairs.hpp"

namespace lumra::engine::listen {

namespace quiet {

void Levels::push(std::uint64_t end, std::span<const float> samples) {
  if (!ring_.empty() && ring_.back().end >= end) ring_.clear();
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  ring_.push_back({end, peak});
  while (ring_.size() > kKept) ring_.pop_front();
}

bool Levels::silent(std::uint64_t from, std::uint64_t to) const {
  bool any = false;
  for (const auto& e : ring_) {
    const std::uint64_t begin = e.end >= 512 ? e.end - 512 : 0;
    if (!(begin < to && e.end > from)) continue;
    if (e.peak >= 0.001f) return false;
    any = true;
  }
  return any;
}

}  // namespace quiet

namespace closing {

bool Closing::heard(const std::optional<vad::Boundary>& boundary) {
  if (!boundary) return false;
  bool resumed = false;
  if (boundary->is_end()) {
    pending_ = true;
    pause_at_ = boundary->at;
  } else {
    pending_ = false;
    resumed = armed_;
  }
  armed_ = false;
  ran_ahead_.reset();
  taken_.reset();
  return resumed;
}

bool Closing::arm(std::uint64_t start, std::uint64_t length) {
  pending_ = false;
  if (length >= 176000) return false;
  armed_ = true;
  armed_start_ = start;
  armed_length_ = length;
  return true;
}

void Closing::ran_ahead(const std::optional<std::string>& language, asr::Transcript transcript) {
  if (!armed_) {
    ran_ahead_.reset();
    return;
  }
  ran_ahead_ = Ahead{std::move(transcript), language, armed_start_, armed_length_};
}

bool Closing::closed(vad::Unit& unit, bool may_use) {
  const bool use = may_use && armed_ && armed_length_ != 0 && unit.start == armed_start_ &&
                   unit.samples.size() >= armed_length_;
  pending_ = false;
  armed_ = false;
  taken_.reset();
  auto ahead = std::move(ran_ahead_);
  ran_ahead_.reset();
  if (use) {
    unit.samples.resize(armed_length_);
    taken_ = std::move(ahead);
  }
  return use;
}

std::optional<asr::Transcript> Closing::take_ahead(std::uint64_t start, std::uint64_t length,
                                                   const std::optional<std::string>& language) {
  auto taken = std::move(taken_);
  taken_.reset();
  if (!taken || taken->start != start || taken->length != length || taken->language != language)
    return std::nullopt;
  return std::move(taken->transcript);
}

void Closing::forget() {
  ran_ahead_.reset();
  taken_.reset();
  pending_ = false;
  armed_ = false;
}

}  // namespace closing

namespace viewing {

namespace {
std::optional<translate::translator::PairPack> full(const core::PairPack& pack) {
  return translate::translator::pack(pack.name);
}
}  // namespace

std::optional<std::uint8_t> noise(bool viewing, const core::PairPack& pack, bool unclear,
                                  const asr::Transcript& transcript, std::string_view text) {
  if (!viewing) {
    if (auto p = full(pack); p && p->is_credits_line(text)) return 3;
    return std::nullopt;
  }
  if (unclear) return 0;
  if (transcript.mean_logprob && *transcript.mean_logprob < -1.0f) return 1;
  if (!says_something(text)) return 2;
  if (auto p = full(pack); p && p->is_hallucination(text)) return 3;
  return std::nullopt;
}

}  // namespace viewing

namespace heat {

namespace {
std::atomic<std::uint8_t> level{0};
}

std::uint8_t current() { return std::min<std::uint8_t>(level.load(), 3); }
void set(std::uint8_t value) { level.store(value); }

}  // namespace heat

namespace pace {

std::optional<bool> Pace::observe(base::Instant now, std::uint64_t backlog,
                                  const std::optional<Queued>& first,
                                  const std::optional<Queued>& second) {
  if (watermark_set && ((first && first->position <= watermark) ||
                        (second && second->position <= watermark)))
    return std::nullopt;
  auto age = [&](const Queued& q) {
    base::Instant from = q.at;
    if (started && *started > from) from = *started;
    return now > from ? now - from : base::Duration::zero();
  };
  auto over = [&](std::uint64_t least, base::Duration first_age, base::Duration second_age) {
    return (first && backlog >= least && age(*first) >= first_age) ||
           (second && age(*second) > second_age);
  };
  if (over(marking_backlog, marking_first, marking_second)) judged = now;
  if (over(judging_backlog, judging_first, judging_second)) {
    judged = now;
    const bool was_a = a;
    const bool was_c = c;
    c = true;
    d = true;
    a = false;
    b = false;
    if (was_a) {
      ++counter;
      e = true;
      return true;
    }
    if (was_c) return std::nullopt;
    e = true;
    return false;
  }
  return std::nullopt;
}

}  // namespace pace

}  // namespace lumra::engine::listen
