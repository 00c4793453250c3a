#pragma once

// The other side of a two-way session inside the listening loop: its check recogniser
// as it loads, arrives and judges lines, the lines held for it, and the lines that go
// to the other side.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loop_state.hpp"
#include "lumra/engine/listen/check.hpp"
#include "lumra/engine/listen/check_loading.hpp"

namespace lumra::engine::listen::loop {

struct TwoWay {
  explicit TwoWay(LoopState& state) : s(state) {}

  // The session lends its recogniser to the other engine on the microphone.
  bool lent() const;
  bool with_reverse() const { return reverse && !s.viewing() && !lent(); }
  bool check_loading() const { return !reverse && awaited && !s.viewing() && !lent(); }
  bool check_active() const { return check_pair && !check_pair->identify_only; }
  bool beside() const;
  bool check_language(const std::string& language) const;

  // A turn inside the stretch: one this side's recogniser hears when it votes on the
  // language, else one the other side's check finds, which sets `other_turn`.
  std::optional<turns::Turn> find_turn(const UnitView& view, const Pauses& pauses,
                                       bool& other_turn);

  void set_up(core::OtherSide other);
  void install(std::unique_ptr<check::Reverse> arrived);
  // The check starting later, arriving, and the lines that waited for it.
  void arrival();
  void end();

  // `heard`: the check heard it, so the speaker's language is noted too.
  void other_side_line(std::string_view language, std::span<const float> audio, std::uint64_t start,
                       base::Instant at, bool heard = true);
  check::Hearing hearing_of(const Piece& p, spoken::Decided& decided);
  // Whether the line is dropped; `would` tells that the check takes it.
  bool judged_away(const asr::Transcript& transcript, const std::string& text,
                   spoken::Decided& decided, const check::Hearing& hearing,
                   std::span<const float> audio, std::uint64_t start, base::Instant at, bool piece,
                   bool& would, bool may_defer = true);
  // Where a reply of the other side may begin inside the piece.
  std::optional<std::pair<Piece, Piece>> reply_parts(const Piece& p, const asr::Transcript& t);
  // Whether the cloud named the line's language as another pair's, which then takes it.
  bool cloud_took(const asr::Transcript& transcript, std::span<const float> audio,
                  std::uint64_t start, base::Instant at, std::string_view language);

  LoopState& s;
  std::unique_ptr<check::Reverse> reverse;
  std::optional<check::loading::Waiting> awaited;
  std::optional<core::Accelerator> later;
  std::optional<base::Instant> not_lent_since;
  check::Held held_sentences;
  DeferredLines deferred;
  bool whisper_note = false;
  std::vector<core::PairPack> automatic;
  std::optional<core::CheckPair> check_pair;
  turns::Turns reverse_turns;
};

}  // namespace lumra::engine::listen::loop
