#pragma once

// The bodies the run threads execute: a live run relaying a session, a preview run
// playing a script, and the end of both (closing the meeting, keeping the end card).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "host/host.hpp"

namespace lumra::host {

// What every run body shares with the host.
struct RunBase {
  std::shared_ptr<const Neighbours> n;
  engine::core::ClockRef clock;
  std::shared_ptr<Tracer> tracer;
  HostState state;
  RunFlags flags;
};

struct LiveRun {
  RunBase base;
  EngineConfig config;
  WhisperRequest whisper;
  MeetingOn meeting;
  bool continuing = false;
  base::Receiver<GlossaryPair> glossary;
  std::uint64_t missed_run = 0;
  bool screen = false;
  bool slides = false;
};
void live_body(LiveRun run);

struct PreviewRun {
  RunBase base;
  std::uint64_t id_base = 0;
  std::uint64_t missed_run = 0;
};
void preview_body(PreviewRun run);
// Plays the script until the stop or end-requested flag is set; answers the latest notes.
// Its lines are kept under `missed_run` for a window that comes mid-way (none when 0).
std::optional<Json> play_preview(const RunBase& run, Script script, std::uint64_t missed_run = 0);

// The run thread: joins the previous thread, waits on the previous done, runs the body
// unless retired meanwhile, and sets its own done on every way out. When it cannot start,
// the previous thread goes to `keeper`, which joins it at its end.
[[nodiscard]] std::expected<std::jthread, Error> spawn_after(std::shared_ptr<Done> done, Flag stop,
                                                             std::optional<std::jthread> previous,
                                                             std::shared_ptr<Done> previous_done,
                                                             std::move_only_function<void()> body,
                                                             base::Crew& keeper);

// Wall time now in milliseconds since 1970 (0 before).
std::uint64_t now_ms(const base::Clock& clock);

}  // namespace lumra::host
