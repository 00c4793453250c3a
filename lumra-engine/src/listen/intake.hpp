#pragma once

// The audio side of the listening loop: the session's source, the frames held back
// while the loop catches up, the source's statuses, and what is done to each batch
// before the listener hears it (our own output hushed, the level meter, the no-sound
// watch, voice separation).

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <vector>

#include "loop_state.hpp"
#include "lumra/engine/listen/audio.hpp"
#include "lumra/engine/listen/hush.hpp"
#include "lumra/engine/listen/playback.hpp"
#include "lumra/engine/listen/separation.hpp"

namespace lumra::engine::listen::loop {

struct Batch {
  std::vector<core::Frame> frames;
  std::vector<std::uint32_t> tags;  // fed speaker tags, one a frame
  bool from_backlog = false;
  bool ended = false;  // the source ended instead
};

class Intake {
 public:
  explicit Intake(LoopState& state);

  [[nodiscard]] std::expected<void, core::Error> open();
  // The audio that was held while the models loaded.
  void adopt(core::HandOver hand_over);
  bool has_source() const { return source_ != nullptr; }
  void close() { source_->close(); }
  // A recording waits where it is, so resuming goes on with the audio and its times.
  bool resumable() const { return source_->resumable(); }
  void resume() { source_->resume(); }
  // The source started again: what was held belongs to the old audio.
  void reset_for_source();
  // The source as a next session goes on with it (see listen::continued); none is left.
  core::AudioBox give_up();
  // Frames read but not heard: they come first again, for whoever reads on.
  void put_back(std::vector<core::Frame> frames);
  // What voice separation still holds, as frames.
  std::vector<core::Frame> separated_tail() { return voices_.release(Voices::kFrame); }

  // Statuses, each told as it comes, but a stop: it waits behind the frames that came
  // before it (the backlog, and what the source still holds, read in the same pass), then
  // is given back on a later pass for the loop to end what was heard before it, then to
  // take in with `stopped`.
  [[nodiscard]] std::optional<status::Stopped> statuses();
  // The source stopped and the loop has ended what was heard: a next source that carries
  // the same sound on keeps the speech in hand; for any other, the listener starts again.
  void stopped(const status::Stopped& stop);
  // Frames the source dropped, told at most every 10 s.
  void dropped();
  // From the backlog (all of it when `flush`), else from the source; the first read keeps
  // no more than `limit` frames and holds the rest back.
  Batch read(std::size_t limit, bool flush);
  // Our output, the meter, the no-sound watch and separation (with the separator's tail
  // when `flush`); true when the frames are separated voice.
  bool treat(Batch& batch, bool flush);

 private:
  // Any status but a stop.
  void forward(const SourceStatus& status);
  void no_sound_reset();
  void meter(const core::Frame& frame);
  void no_sound(const core::Frame& frame);
  void own_output(std::vector<core::Frame>& batch, base::Instant at, bool behind);
  bool separate(std::vector<core::Frame>& batch, bool flush);

  LoopState& s_;
  SourceBox source_;
  std::deque<core::Frame> backlog_;
  std::optional<Hush> hush_;
  std::optional<Playback> playback_;
  Voices voices_;
  bool watch_sound_ = false;
  std::uint64_t dropped_told_ = 0;
  std::optional<base::Instant> dropped_at_;
  float second_peak_ = 0;
  std::uint64_t second_samples_ = 0;
  std::uint32_t silent_seconds_ = 0;
  bool sound_seen_ = false;
  bool no_sound_told_ = false;
  bool behind_ = false;
  bool first_read_ = true;
  std::optional<status::Stopped> held_stop_;
  std::optional<status::Opened> opened_;  // the source's last word on opening
};

}  // namespace lumra::engine::listen::loop
