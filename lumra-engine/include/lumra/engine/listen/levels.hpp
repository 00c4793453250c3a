#pragma once

// Small state of the listening loop: how loud recent frames were, the recognition
// run ahead during a pause, what counts as noise, the heat level and the pace judge.

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "lumra/asr/transcript.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/engine/core/neighbours.hpp"
#include "lumra/vad/units.hpp"

namespace lumra::engine::listen {

namespace quiet {

class Levels {
 public:
  static constexpr std::size_t kKept = 625;
  void push(std::uint64_t end, std::span<const float> samples);
  // Some remembered frame overlaps [from, to) and every one that does is below 0.001.
  bool silent(std::uint64_t from, std::uint64_t to) const;
  std::size_t size() const { return ring_.size(); }

 private:
  struct Entry {
    std::uint64_t end;
    float peak;
  };
  std::deque<Entry> ring_;
};

}  // namespace quiet

namespace closing {

struct Ahead {
  asr::Transcript transcript;
  std::optional<std::string> language;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

class Closing {
 public:
  // True when speech resumed after an early recognition was armed.
  bool heard(const std::optional<vad::Boundary>& boundary);
  // Returns whether it armed (units of 11 s or more are not).
  bool arm(std::uint64_t start, std::uint64_t length);
  void ran_ahead(const std::optional<std::string>& language, asr::Transcript transcript);
  // May shorten the unit to the audio recognised ahead.
  bool closed(vad::Unit& unit, bool may_use);
  std::optional<asr::Transcript> take_ahead(std::uint64_t start, std::uint64_t length,
                                            const std::optional<std::string>& language);
  void forget();

  bool pending() const { return pending_; }
  std::uint64_t pause_at() const { return pause_at_; }
  bool armed() const { return armed_; }

 private:
  bool pending_ = false;
  std::uint64_t pause_at_ = 0;
  bool armed_ = false;
  std::uint64_t armed_start_ = 0;
  std::uint64_t armed_length_ = 0;
  std::optional<Ahead> ran_ahead_;
  std::optional<Ahead> taken_;
};

}  // namespace closing

namespace viewing {

// The reason a recognised text is noise: 0 unclear language, 1 too unsure, 2 no
// letters, 3 a credits line or a known hallucination.
std::optional<std::uint8_t> noise(bool viewing, const core::PairPack& pack, bool unclear,
                                  const asr::Transcript& transcript, std::string_view text);

}  // namespace viewing

namespace heat {

std::uint8_t current();
void set(std::uint8_t level);

}  // namespace heat

namespace pace {

struct Queued {
  std::uint64_t position = 0;
  base::Instant at;
};

struct Pace {
  bool watermark_set = false;
  std::uint64_t watermark = 0;
  std::uint64_t marking_backlog = 0, judging_backlog = 0;
  base::Duration marking_first{}, marking_second{}, judging_first{}, judging_second{};
  std::optional<base::Instant> judged;
  std::optional<base::Instant> started;
  std::uint32_t counter = 0;
  bool a = false, b = false, c = false, d = false, e = false;

  std::optional<bool> observe(base::Instant now, std::uint64_t backlog,
                              const std::optional<Queued>& first,
                              const std::optional<Queued>& second);
};

}  // namespace pace

}  // namespace lumra::engine::listen
