#pragma once

// What the stages of one listening loop share: the session's settings and outlets, the
// voice-activity listener, the language and line bookkeeping, and the line that came
// before. The stages (intake, the other side's check, drafts, units) each keep the rest
// of their own state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/engine/core/recovery.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/listen/cuts.hpp"
#include "lumra/engine/listen/hear.hpp"
#include "lumra/engine/listen/held.hpp"
#include "lumra/engine/listen/levels.hpp"
#include "lumra/engine/listen/speaker_languages.hpp"
#include "lumra/engine/listen/speech.hpp"
#include "lumra/engine/listen/spoken.hpp"
#include "lumra/vad/listener.hpp"

namespace lumra::engine::listen::loop {

using namespace std::chrono_literals;

inline constexpr auto kNap = 20ms;
inline constexpr float kDeferSure = 0.8f;

// Turns sample positions into instants against one reading of the clock.
struct Mark {
  base::Instant at{};
  std::uint64_t count = 0;
  bool set = false;
  std::optional<base::Instant> instant_of(std::uint64_t position) const;
};

inline constexpr std::uint8_t kThisSide = 0, kOtherSide = 1, kUndecided = 2;

// How a cut head came about.
enum class CutKind : std::uint8_t { Turn, Pause, SentenceEnd, EndMark, Other, OtherSideTurn };

struct Piece {
  std::vector<float> samples;
  std::uint64_t start = 0;
  std::optional<std::string> language;
  bool may_use_early = false;
  std::uint8_t origin = kUndecided;  // this side's, the other side's, or not known
  bool from_reply = false;
};

struct LoopState {
  LoopState(core::HearArgs& args, HearEnv env);

  bool stopped() const { return args.stop->load(); }
  bool finishing() const { return context.finishing->load(); }
  bool paused() const { return context.paused->load(); }
  bool viewing() const { return context.profile && context.profile->load() != 0; }
  asr::Recognizer& main() { return *recognizers.main; }
  void state(core::SessionState s) const;
  void notice(core::Notice n) const;
  void nap_while_paused() const;
  // A failed recognition drops its line, then recovery may load the recognisers again.
  [[nodiscard]] std::expected<void, core::Error> recovered(const std::string& error);
  // The fed speaker tag, else the speaker thread's guess for the coming line.
  void pin_speaker();
  // The next stretch goes on from the line before it.
  bool continues(std::uint64_t start) const { return previous_text && previous_end == start; }
  std::optional<std::string> carried_for(std::uint64_t start) const;
  // Audio of a finished line that is our own playback heard again.
  bool leaked(std::span<const float> audio, std::uint64_t start) const;
  // True when the speaker's usual language replaced the guess.
  bool prefer_speaker(spoken::Decided& decided);
  void set_identification();
  // Drops the stretch up to `end` without a line.
  void skip_piece(std::uint64_t end);

  core::HearArgs& args;
  core::EngineConfig& config;
  core::ListenContext& context;
  core::Recognizers& recognizers;
  HearEnv env;
  const base::Clock& clock;

  std::optional<vad::Listener> listener;
  quiet::Levels levels;
  closing::Closing closing;
  turns::Turns turns;
  spoken::Spoken spoken;
  Speech speech;
  HeldLines held;
  OpenCheck open_check;
  core::Recovery recovery;
  core::PairPack pack;
  SpeakerLanguages speaker_languages;
  bool streams = false;

  std::optional<std::pair<std::string, std::uint64_t>> carried;
  std::optional<std::string> previous_text;
  std::uint64_t previous_end = 0;
  bool previous_ended = true;
  Asked asked;
  std::optional<std::uint32_t> fed_speaker;
  Mark batch_mark;
  Mark pushed_mark;
};

}  // namespace lumra::engine::listen::loop
