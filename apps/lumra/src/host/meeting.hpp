#pragma once

// One meeting across engine restarts (its start, the next free line id, the memory the
// notes and questions build on) and the engine kept for the end-of-meeting card.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/neighbours.hpp"
#include "lumra/base/poisonable.hpp"

namespace lumra::host {

// Line ids are the meeting's, not a run's: each run's engine numbers its lines on from the
// meeting's next free id, so every window and follower sees one id once per meeting.
struct MeetingOn {
  // How many ids a run that starts while another run of the meeting still finishes leaves
  // to that run, for the lines it still makes of what it had heard. Those then come
  // before the new run's, in the order they were said.
  static constexpr std::uint64_t kHandoverLines = 100;

  // Copies share them all.
  std::shared_ptr<std::atomic<std::uint64_t>> started;  // ms since 1970; 0 until set
  // The meeting's first listening, ms since 1970 (0 until then): the pages' clock counts
  // from it, so a window opened mid-meeting shows the meeting's time, not its own.
  std::shared_ptr<std::atomic<std::uint64_t>> heard;
  std::shared_ptr<std::atomic<std::uint64_t>> next_line;
  std::shared_ptr<engine::core::SoFarSlot> so_far;
  // Runs of the meeting that may still make lines.
  std::shared_ptr<std::atomic<std::uint64_t>> making;
  // The missed-lines keeper's run number the meeting's lines are kept under; 0 until its
  // first run begins one.
  std::shared_ptr<std::atomic<std::uint64_t>> missed_run;

  static MeetingOn make();
  // Raises the next free line id past a line, draft, partial or discard.
  void saw(const Json& object) const;
  // A run begins making lines: answers its first line id.
  std::uint64_t begin_lines() const;
  // The run makes no more lines.
  void end_lines() const;
  // Forgets the memory for every holder.
  void clear_so_far() const;
  // The meeting's first listening, set to `now` when this is it.
  std::uint64_t heard_since(std::uint64_t now) const;
  bool same(const MeetingOn& other) const { return so_far == other.so_far; }
};

// The kept engine of an ended meeting.
struct Card {
  std::optional<Controls> controls;  // none for a preview card
  Lines lines;
  base::Instant last_use;
};
using CardSlot = std::shared_ptr<base::Poisonable<std::optional<Card>>>;

// The notes shown on the end card.
std::optional<Json> card_notes(std::optional<Json> notes, bool final, bool notes_taken);
// Adds "quotes" (the cited lines held by the card) to a "found" answer.
void cite(const CardSlot& slot, Json& answer);

struct MeetingEnd {
  bool ended = false;      // the user ended it
  bool continues = false;  // a restart takes it on
  std::optional<Json> notes;
  std::uint64_t started = 0;
  bool ask = false;
};
// Shows the card and closes what ends with the meeting; answers the meeting's lines when
// the card offers questions. Waits for the card window at most until `given_up` says so.
std::optional<Lines> end_meeting(const Neighbours& n, const MeetingEnd& end,
                                 const std::function<bool()>& give_up, const base::Clock& clock);

}  // namespace lumra::host
