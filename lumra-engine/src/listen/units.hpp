#pragma once

// Closed stretches of speech into finished lines: a unit the listener closed is split
// at a turn or a change of voice into pieces, a head is cut from the open unit, and
// each is recognised, judged and sent on as a line (or dropped, or handed to the other
// side).

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "loop_state.hpp"
#include "two_way.hpp"

namespace lumra::engine::listen::loop {

class Units {
 public:
  Units(LoopState& state, TwoWay& two_way) : s_(state), two_way_(two_way) {}

  // A unit the listener closed; `flushed` when the loop ended or paused it early.
  [[nodiscard]] std::expected<void, core::Error> unit(vad::Unit closed, bool flushed);
  // A head cut from the open unit at `kind`, with the open unit's transcript so far.
  [[nodiscard]] std::expected<void, core::Error> head(
      vad::Unit unit, CutKind kind, std::size_t index, const asr::Transcript& partial,
      const std::optional<std::string>& partial_language, std::optional<std::string> turn_before,
      base::Instant began);

 private:
  [[nodiscard]] std::expected<void, core::Error> piece(Piece p);
  [[nodiscard]] std::expected<void, core::Error> line(asr::Transcript transcript, std::string text,
                                                      spoken::Decided decided,
                                                      std::vector<float> audio, std::uint64_t start,
                                                      base::Instant ready, bool defer = false);

  LoopState& s_;
  TwoWay& two_way_;
  std::vector<Piece> split_back_;  // parts of a piece to handle next, in order
};

}  // namespace lumra::engine::listen::loop
