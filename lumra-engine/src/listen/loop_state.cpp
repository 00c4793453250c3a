#include "loop_state.hpp"

#include <mutex>

#include "core/post.hpp"
#include "lumra/engine/listen/playback.hpp"

namespace lumra::engine::listen::loop {

using core::post;

std::optional<base::Instant> Mark::instant_of(std::uint64_t position) const {
  if (!set) return std::nullopt;
  if (position >= count) return at;
  return at - std::chrono::duration_cast<base::Duration>(
                  std::chrono::duration<double>(static_cast<double>(count - position) / kRate));
}

LoopState::LoopState(core::HearArgs& args, HearEnv env)
    : args(args),
      config(args.config),
      context(args.context),
      recognizers(args.recognizers),
      env(std::move(env)),
      clock(*this->env.clock),
      spoken(config.pack, config.restore_language),
      speech(Outlets{context.events, context.to_translator, context.guess, context.profile,
                     context.to_speakers},
             config.first_line_id, config.same_language, clock),
      pack(config.pack) {}

void LoopState::state(core::SessionState s) const {
  post(context.events, core::state_event(std::move(s)));
}

void LoopState::notice(core::Notice n) const {
  post(context.events, core::notice_event(std::move(n)));
}

void LoopState::nap_while_paused() const {
  while (paused() && !stopped() && !finishing()) clock.sleep_for(kNap);
}

std::expected<void, core::Error> LoopState::recovered(const std::string& error) {
  speech.discard();
  if (!env.services) return {};
  return recovery.handle(error, recognizers, config, *env.services, context.events);
}

void LoopState::pin_speaker() {
  speech.speaker.reset();
  if (fed_speaker) {
    speech.speaker = fed_speaker;
  } else if (context.guess) {
    std::lock_guard lock(context.guess->mutex);
    const auto& g = context.guess->guess;
    if (g && g->first == speech.next_id()) speech.speaker = g->second;
  }
}

std::optional<std::string> LoopState::carried_for(std::uint64_t start) const {
  if (carried && carried->second == start) return carried->first;
  return std::nullopt;
}

bool LoopState::leaked(std::span<const float> audio, std::uint64_t start) const {
  if (!batch_mark.set) return false;
  return from_playback(config, CaptureClock{batch_mark.count, batch_mark.at}, audio, start);
}

bool LoopState::prefer_speaker(spoken::Decided& decided) {
  const bool changed = speaker_languages.prefer(spoken, decided, speech.speaker);
  speech.guessed = decided.guessed;
  return changed;
}

void LoopState::set_identification() {
  if (!spoken.vote) return;
  if (viewing()) {
    spoken.mode = 1;
    spoken.vote->min_seconds = 3.0f;
  } else {
    spoken.mode = 2;
    spoken.vote->min_seconds = 1.0f;
  }
}

void LoopState::skip_piece(std::uint64_t end) {
  previous_end = end;
  previous_text.reset();
  speech.discard();
}

}  // namespace lumra::engine::listen::loop
