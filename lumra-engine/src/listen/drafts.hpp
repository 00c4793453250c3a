#pragma once

// The open unit while it grows: every few frames it is heard again for a draft of the
// coming line, or a head is cut from it at a turn, a pause, a sentence end or an end
// mark; after a pause the unit is heard ahead of its close.

#include <cstdint>
#include <expected>

#include "loop_state.hpp"
#include "two_way.hpp"
#include "units.hpp"

namespace lumra::engine::listen::loop {

class Drafts {
 public:
  Drafts(LoopState& state, TwoWay& two_way, Units& units)
      : s_(state), two_way_(two_way), units_(units) {}

  // One frame more went to the listener.
  void pushed() {
    ++since_partial_;
    ++pushed_since_partial_;
  }
  // The source opened again: the counts start over.
  void restart() {
    since_partial_ = 0;
    pushed_since_partial_ = 0;
  }
  // The open unit heard again once `interval` frames came since the last time.
  [[nodiscard]] std::expected<void, core::Error> due(std::uint32_t interval);
  // After a pause: the open unit heard ahead of its close, for the line to come sooner.
  void early();

 private:
  [[nodiscard]] std::expected<void, core::Error> partial();

  LoopState& s_;
  TwoWay& two_way_;
  Units& units_;
  std::uint32_t since_partial_ = 0;
  bool partial_ran_ = false;
  std::uint64_t partial_start_ = 0;
  // Frames pushed since the last recognition of the open unit, and how many it waits.
  std::uint32_t pushed_since_partial_ = 0;
  std::uint32_t back_off_ = 0;
};

}  // namespace lumra::engine::listen::loop
