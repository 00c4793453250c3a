#include "lumra/vad/listener.hpp"
#include "lumra/base/error.hpp"

#include <algorithm>
#include <cmath>

namespace lumra::vad {

Listener::Listener(std::unique_ptr<FrameScorer> scorer, Thresholds thresholds,
                   std::uint32_t close_ms, std::uint32_t max_ms)
    : segmenter_(close_ms, max_ms),
      scorer_(std::move(scorer)),
      thresholds_(thresholds),
      normal_close_ms_(close_ms) {
  scratch_.reserve(kFrameSamples);
}

std::expected<Listener, Error> Listener::create(Thresholds thresholds, std::uint32_t close_ms,
                                                std::uint32_t max_ms) {
  LUMRA_TRY(silero, Silero::create());
  return Listener(std::make_unique<Silero>(std::move(*silero)), thresholds, close_ms, max_ms);
}

Listener Listener::with_scorer(std::unique_ptr<FrameScorer> scorer, Thresholds thresholds,
                               std::uint32_t close_ms, std::uint32_t max_ms) {
  return Listener(std::move(scorer), thresholds, close_ms, max_ms);
}

std::optional<Boundary> Listener::detect(float p) {
  const std::uint64_t pad = 16ull * thresholds_.speech_pad_ms;
  current_ += kFrameSamples;
  if (p >= thresholds_.threshold) {
    temp_end_ = 0;
    if (!triggered_) {
      triggered_ = true;
      const std::uint64_t back = kFrameSamples + pad;
      return Boundary::start(current_ > back ? current_ - back : 0);
    }
  } else if (p < low_level() && triggered_) {
    if (temp_end_ == 0) temp_end_ = current_;
    if (current_ - temp_end_ >= 16ull * thresholds_.min_silence_ms) {
      const std::uint64_t at = temp_end_ + pad - kFrameSamples;
      temp_end_ = 0;
      triggered_ = false;
      return Boundary::end(at);
    }
  }
  return std::nullopt;
}

std::expected<Outcome, Error> Listener::push(std::span<const float> frame) {
  // A player can write any float into a sound server; one infinite sample would hold the
  // level at infinity and one NaN can poison the model's state, each until a reset.
  scratch_.resize(frame.size());
  std::transform(frame.begin(), frame.end(), scratch_.begin(),
                 [](float x) { return std::isfinite(x) ? x : 0.0f; });
  normalizer_.apply(scratch_);
  LUMRA_TRY(scored, scorer_->probability(scratch_));
  const float p = *scored;
  scores_.push(p);

  Outcome out;
  out.probability = p;
  out.boundary = detect(p);

  const float level = low_level();
  const PauseFinder finder = [this, level](std::uint64_t from, std::uint64_t to) {
    return scores_.pause_near(from, to, level);
  };
  out.unit = segmenter_.push_near_pause(scratch_, out.boundary, finder);
  if (out.unit || (out.boundary && out.boundary->is_start()))
    segmenter_.set_close_ms(normal_close_ms_);

  if (turns_ && use_turns_) {
    std::optional<OpenUnit> open;
    if (!segmenter_.speech().empty()) open = OpenUnit{segmenter_.speech(), segmenter_.start()};
    switch (turns_->update(open, out.boundary, p, thresholds_.threshold)) {
      case Verdict::Continues:
        segmenter_.set_close_ms(std::max(normal_close_ms_, kTurnGoesOnCloseMs));
        break;
      case Verdict::Finished:
        if (!out.unit) {
          out.unit = segmenter_.take_open();
          segmenter_.set_close_ms(normal_close_ms_);
          turns_->forget();
        }
        break;
      case Verdict::Failed:
        out.turn_error = turns_->failure();
        break;
      case Verdict::Unanswered:
        break;
    }
  }
  return out;
}

void Listener::reset() {
  normalizer_.set_level(Normalizer::kInitialLevel);
  scorer_->clear();
  temp_end_ = 0;
  current_ = 0;
  triggered_ = false;
  segmenter_.reset();
  scores_.clear();
  segmenter_.set_close_ms(normal_close_ms_);
  if (turns_) turns_->forget();
}

std::optional<std::uint64_t> Listener::pause_near(std::uint64_t from, std::uint64_t to) const {
  return scores_.pause_near(from, to, low_level());
}

std::optional<std::uint64_t> Listener::pause_within(std::uint64_t from, std::uint64_t to,
                                                    std::uint64_t least) const {
  return scores_.pause_within(from, to, least, low_level());
}

void Listener::close_sooner(std::uint32_t ms) {
  // A longer silence asked for by the end-of-turn model wins.
  if (segmenter_.close_ms() > normal_close_ms_) return;
  segmenter_.set_close_ms(std::min(segmenter_.close_ms(), ms));
}

std::expected<void, Error> Listener::enable_turns(const std::filesystem::path& path) {
  LUMRA_TRY(turns, Turns::load(path));
  set_turns(std::move(*turns));
  return {};
}

void Listener::set_turns(Turns turns) {
  turns_.reset();
  turns_.emplace(std::move(turns));
}

void Listener::use_turns(bool on) {
  if (on == use_turns_) return;
  use_turns_ = on;
  segmenter_.set_close_ms(normal_close_ms_);
  if (turns_) turns_->forget();
}

std::expected<std::optional<Span>, Error> ListenerCuts::push(std::span<const float> frame) {
  LUMRA_TRY(out, listener_.push(frame));
  if (!out->unit) return std::optional<Span>();
  return std::optional<Span>(Span{out->unit->start, out->unit->end()});
}

std::optional<std::uint64_t> ListenerCuts::open() const {
  if (listener_.speech().empty()) return std::nullopt;
  return listener_.start();
}

CutsFactory listener_cuts() {
  return []() -> std::expected<std::unique_ptr<Cuts>, Error> {
    LUMRA_TRY(listener, Listener::create(Thresholds{}, kNormalCloseMs, kLongestUnitMs));
    return std::make_unique<ListenerCuts>(std::move(*listener));
  };
}

}  // namespace lumra::vad
