#include "intake.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/post.hpp"

namespace lumra::engine::listen::loop {

using core::post;

Intake::Intake(LoopState& state)
    : s_(state),
      hush_(Hush::of(state.config.hush)),
      playback_(Playback::of(state.config.playback)),
      voices_(state.config.separation_model, state.env.separators),
      watch_sound_(state.config.input.kind == core::Input::Kind::Capture) {}

std::expected<void, core::Error> Intake::open() {
  LUMRA_TRY(opened, s_.env.open(s_.config.input, s_.config.capture_option),
            base::passed_on<core::Error>);
  source_ = std::move(*opened);
  held_stop_.reset();  // the old source's, closed with it
  dropped_told_ = 0;
  first_read_ = true;
  return {};
}

void Intake::adopt(core::HandOver hand_over) {
  source_ = listen::adopt(std::move(hand_over.audio));
  held_stop_.reset();
  backlog_ = std::move(hand_over.held);
}

core::AudioBox Intake::give_up() {
  std::optional<SourceStatus> first;
  if (held_stop_)
    first = *std::exchange(held_stop_, std::nullopt);
  else if (opened_)
    first = *opened_;
  return listen::continued(std::move(source_), std::exchange(backlog_, {}), std::move(first));
}

void Intake::put_back(std::vector<core::Frame> frames) {
  backlog_.insert(backlog_.begin(), std::make_move_iterator(frames.begin()),
                  std::make_move_iterator(frames.end()));
}

void Intake::no_sound_reset() {
  if (no_sound_told_) s_.notice(core::notice::NoSound{0, false});
  no_sound_told_ = false;
  silent_seconds_ = 0;
  second_peak_ = 0;
  second_samples_ = 0;
}

void Intake::reset_for_source() {
  s_.listener->reset();
  s_.closing.forget();
  voices_.reset();
  s_.speech.discard();
}

void Intake::forward(const SourceStatus& status) {
  std::visit(
      [&](const auto& st) {
        using T = std::decay_t<decltype(st)>;
        if constexpr (std::is_same_v<T, status::Opened>) {
          opened_ = st;
          no_sound_reset();
          s_.state(core::SessionState::listening(st.name));
        } else if constexpr (std::is_same_v<T, status::Permission>) {
          s_.state(core::SessionState::permission(st.system ? 1 : 0, st.denied ? 1 : 0));
        } else if constexpr (std::is_same_v<T, status::AppAudio>) {
          s_.notice(core::notice::AppAudio{st.app, st.alone, st.denied});
        }  // a stop is taken in through `stopped`
      },
      status);
}

std::optional<status::Stopped> Intake::statuses() {
  if (held_stop_) {
    if (!backlog_.empty()) return std::nullopt;
    return std::exchange(held_stop_, std::nullopt);
  }
  while (auto st = source_->status()) {
    if (auto* stop = std::get_if<status::Stopped>(&*st)) {
      // The frames said before the stop may still wait in the source's queue, which is
      // apart from its statuses: the pass reads them first.
      held_stop_ = std::move(*stop);
      break;
    }
    forward(*st);
  }
  return std::nullopt;
}

void Intake::stopped(const status::Stopped& stop) {
  no_sound_reset();
  if (stop.carries_on)
    s_.closing.forget();
  else
    reset_for_source();
  s_.state(core::SessionState::waiting(stop.reason));
}

void Intake::dropped() {
  const std::uint64_t dropped = source_->dropped_frames();
  if (dropped > dropped_told_ &&
      (!dropped_at_ || s_.clock.now() - *dropped_at_ >= std::chrono::seconds(10))) {
    s_.notice(core::notice::AudioDropped{dropped - dropped_told_});
    dropped_told_ = dropped;
    dropped_at_ = s_.clock.now();
  }
}

Batch Intake::read(std::size_t limit, bool flush) {
  Batch batch;
  batch.from_backlog = !backlog_.empty();
  if (batch.from_backlog) {
    const std::size_t n = flush ? backlog_.size() : std::min(limit, backlog_.size());
    for (std::size_t i = 0; i < n; ++i) {
      batch.frames.push_back(std::move(backlog_.front()));
      backlog_.pop_front();
    }
    return batch;
  }
  auto got = source_->frames();
  if (got.ended) {
    batch.ended = true;
    return batch;
  }
  batch.frames = std::move(got.frames);
  batch.tags = source_->tags();
  if (first_read_ && !flush && !batch.frames.empty() && !(source_->fed() && !batch.tags.empty())) {
    while (batch.frames.size() > limit) {
      backlog_.push_front(std::move(batch.frames.back()));
      batch.frames.pop_back();
    }
  }
  if (!batch.frames.empty()) first_read_ = false;
  return batch;
}

bool Intake::treat(Batch& batch, bool flush) {
  const base::Instant batch_at = s_.clock.now();
  const bool behind = !backlog_.empty();
  if (behind != behind_) {
    behind_ = behind;
    post(s_.context.to_translator, core::ToTranslator{core::to_translator::Behind{behind}});
  }
  own_output(batch.frames, batch_at, behind);
  if (!behind) {
    for (const auto& f : batch.frames) {
      meter(f);
      if (watch_sound_) no_sound(f);
    }
  }
  const bool separated = separate(batch.frames, flush);
  if (!batch.from_backlog)
    s_.batch_mark = {batch_at, s_.listener->total() + 512 * batch.frames.size(), true};
  return separated;
}

void Intake::own_output(std::vector<core::Frame>& batch, base::Instant at, bool behind) {
  if (hush_) (void)hush_->silence(batch);
  if (playback_ && s_.config.playback_mode == core::PlaybackMode::Listening && !behind)
    playback_->hear_batch(batch, at);
}

bool Intake::separate(std::vector<core::Frame>& batch, bool flush) {
  auto filtered = voices_.filter(std::move(batch), s_.viewing());
  if (filtered.notice) s_.notice(std::move(*filtered.notice));
  batch = std::move(filtered.frames);
  if (flush) {
    auto rest = voices_.release(Voices::kFrame);
    batch.insert(batch.end(), std::make_move_iterator(rest.begin()),
                 std::make_move_iterator(rest.end()));
  }
  return filtered.separated;
}

void Intake::meter(const core::Frame& frame) {
  if (!s_.config.level_meter) return;
  double sum = 0;
  for (float v : frame) sum += static_cast<double>(v) * v;
  const double mean = frame.empty() ? 0 : sum / static_cast<double>(frame.size());
  float level = 0;
  if (mean > 0) level = static_cast<float>(std::clamp((10 * std::log10(mean) + 55) / 35, 0.0, 1.0));
  auto& cell = *s_.config.level_meter;
  std::uint32_t seen = cell.load();
  while (std::bit_cast<float>(seen) < level &&
         !cell.compare_exchange_weak(seen, std::bit_cast<std::uint32_t>(level))) {
  }
}

void Intake::no_sound(const core::Frame& frame) {
  for (float v : frame) {
    second_peak_ = std::max(second_peak_, std::fabs(v));
    if (++second_samples_ < kRate) continue;
    if (second_peak_ >= 0.0001f) {
      silent_seconds_ = 0;
      sound_seen_ = true;
      if (no_sound_told_) s_.notice(core::notice::NoSound{0, false});
      no_sound_told_ = false;
    } else {
      ++silent_seconds_;
      if (silent_seconds_ >= (sound_seen_ ? 60u : 20u) && !no_sound_told_) {
        s_.notice(core::notice::NoSound{silent_seconds_, true});
        no_sound_told_ = true;
      }
    }
    second_peak_ = 0;
    second_samples_ = 0;
  }
}

}  // namespace lumra::engine::listen::loop
