#pragma once

// The engine host: at most one live session at a time for the whole application, each
// run on a thread of its own that first waits for the previous run's thread. It keeps
// what outlives a run (the last state sent, the meeting, the end card's engine, the
// audience languages, the pause and hold flags) and answers questions about the run.
//
// Lock order: the run lock is the outermost; a run thread never takes it; no operation
// holds it while joining or waiting for a run thread. The controls slot's lock comes
// before the audience lock.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "host/meeting.hpp"
#include "host/neighbours.hpp"
#include "host/trace.hpp"
#include "lumra/base/channel.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/core/time.hpp"
#include "lumra/engine/core/warm.hpp"

namespace lumra::host {

template <class T>
using SharedSlot = std::shared_ptr<base::Poisonable<T>>;

// Set when a run thread ends, on every way out; the next run waits for it.
class Done {
 public:
  void set();
  void wait() const;
  bool is_set() const;

 private:
  mutable std::mutex mu_;  // guards set_; cv_ waits on it
  mutable std::condition_variable cv_;
  bool set_ = false;
};

struct RunFlags {
  Flag stop;           // retired: skip the body, end the loop, let a kept card go
  Flag end_requested;  // the user ended the meeting
  Flag card_phase;     // the run keeps its engine for the end card
  Flag release_card;   // the card's engine should be let go
  // A next run takes over: a listening run finishes what it heard, and a meeting the
  // user ended still gets its card, with its last lines, when a next start cuts its
  // notes short.
  Flag hand_over;
  static RunFlags make();
};

using GlossaryPair = std::pair<std::string, std::string>;  // glossary, team glossary

struct Run {
  RunFlags flags;
  base::Sender<GlossaryPair> glossary;
  std::jthread thread;
  std::shared_ptr<Done> done;
  bool live = false;  // a session's run, not a preview's
};

// The host's fields that run threads share.
struct HostState {
  SharedSlot<std::optional<Json>> last_state;
  SharedSlot<std::optional<Controls>> controls;
  Flag reading_aloud;
  SharedSlot<std::shared_ptr<Tally>> tally;
  SharedSlot<std::shared_ptr<Cast>> cast;
  SharedSlot<std::shared_ptr<OutputHold>> hold;
  SharedSlot<std::vector<PairPack>> audience;
  std::shared_ptr<std::atomic<std::uint64_t>> preview_value;
  CardSlot card;
  std::shared_ptr<std::atomic<std::size_t>> restarts;
  Flag pause;
  Flag held;
  SharedSlot<std::optional<MeetingOn>> meeting;
  Flag ended;
  static HostState make();
};

// What a card query finds.
struct NoCard {};
struct CardWithoutControls {};
using CardEngine = std::variant<NoCard, CardWithoutControls, Controls>;

class EngineHost {
 public:
  explicit EngineHost(std::shared_ptr<const Neighbours> neighbours = quiet_neighbours(),
                      engine::core::ClockRef clock = engine::core::real_clock_ref(),
                      std::shared_ptr<Tracer> tracer = nullptr,
                      std::optional<engine::core::Warm> warm = std::nullopt);
  // Waits for restarts in flight, then stops the run.
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  // --- run lifecycle ---
  void start_run(EngineConfig config, WhisperRequest whisper, bool screen, bool slides,
                 bool restart);
  // Retires the run and joins its thread.
  void stop();
  // Before a restart's run: a run that heard something finishes the speech in hand and
  // relays its last lines (without final notes unless the user ended the meeting), then
  // ends with the meeting kept; any other run is retired. Waits for it.
  void hand_over();
  // As `stop`, but leaves a thread still busy at the deadline to finish alone. Called at
  // quit: a live meeting it ends is traced as ended.
  void stop_within(base::Duration limit);
  // The user ends the meeting.
  void end();
  bool pause(bool on);
  void start_preview();

  // --- queries (false or none when a lock is poisoned) ---
  // A run is stored, still going, and not told to end.
  bool exists();
  bool failed();
  bool is_running();
  bool is_starting();
  std::optional<Controls> controls();
  // Sends the last state again on "engine".
  void replay();

  // --- live controls ---
  void set_audience(std::vector<PairPack> packs);
  void set_glossary(std::string glossary, std::string team);
  void set_bilingual_notes(bool on);
  std::optional<bool> shared_lumra_model();

  // --- the meeting and the end card ---
  bool in_meeting();
  // A run's thread still goes (ending its meeting or keeping the card included), or a
  // restart carries the meeting on to its next run: whatever then ends the meeting ends
  // its notes and subtitles too.
  bool holds_meeting() {
    if (restarts_in_flight() != 0) return true;
    auto stored = peek();
    return stored && *stored && !(*stored)->done->is_set();
  }
  CardEngine card_engine();
  // The preview card's scripted answers: the last line the card holds (none without
  // lines), and the quotes of a "found" answer added.
  std::optional<std::uint64_t> card_last_line();
  void cite_card(Json& answer);
  void release_card(bool retire);
  void forget_meeting();

  // --- reading aloud ---
  std::optional<std::string> speaker_voice(std::uint32_t speaker);
  std::optional<std::string> next_speaker_voice(std::uint32_t speaker);
  std::optional<std::array<std::uint64_t, 4>> whisper_counts();
  void whisper_play_aloud();
  void set_whisper(bool on);

  // --- flags other features read or set ---
  bool paused() const { return state_.pause->load(); }
  void set_paused(bool on) { state_.pause->store(on); }
  bool held() const { return state_.held->load(); }
  void set_held(bool on) { state_.held->store(on); }
  bool file_captions() const { return file_captions_->load(); }
  void set_file_captions(bool on) { file_captions_->store(on); }
  bool ended() const { return state_.ended->load(); }
  std::size_t restarts_in_flight() const { return state_.restarts->load(); }
  void add_restart() { state_.restarts->fetch_add(1); }
  void restart_done() { state_.restarts->fetch_sub(1); }
  // Starts a restart's thread; the host's end waits for it.
  template <class F>
  [[nodiscard]] std::expected<void, base::Error> start_restart(F body) {
    return restarts_.start("lumra-restart", "the engine restart",
                           [body = std::move(body)](std::stop_token) mutable { body(); });
  }
  std::uint64_t preview_value() const { return state_.preview_value->load(); }

  const std::shared_ptr<const Neighbours>& neighbours() const { return neighbours_; }
  const engine::core::ClockRef& clock() const { return clock_; }
  const std::shared_ptr<Tracer>& tracer() const { return tracer_; }
  const engine::core::Warm& warm() const { return warm_; }
  const HostState& state() const { return state_; }

 private:
  std::pair<std::shared_ptr<Done>, std::shared_ptr<Done>> next_done();
  // Takes the stored run out (none when poisoned or empty).
  std::optional<Run> take_run();
  // The stored run's flags and done, copied under the run lock.
  struct Peek {
    RunFlags flags;
    std::shared_ptr<Done> done;
  };
  std::optional<std::optional<Peek>> peek();
  // A live run that heard something and has not ended: what it holds of the speech
  // becomes lines before a next run begins. Called under the run lock.
  bool speech_in_hand(const Run& run);
  // The meeting rule of a live start: the stored meeting continues or a new one begins.
  std::pair<MeetingOn, bool> meeting_for(bool was_ended);

  std::shared_ptr<const Neighbours> neighbours_;
  engine::core::ClockRef clock_;
  std::shared_ptr<Tracer> tracer_;
  engine::core::Warm warm_;
  base::Poisonable<std::optional<Run>> run_;
  HostState state_;
  base::Poisonable<std::optional<bool>> shared_model_;
  base::Poisonable<std::shared_ptr<Done>> done_;
  std::atomic<std::uint64_t> previews_{0};
  std::once_flag level_watch_;
  // A restart's finishing session leaves its capture here for the next one.
  std::shared_ptr<engine::core::KeptCapture> kept_capture_ =
      std::make_shared<engine::core::KeptCapture>();
  Flag file_captions_ = std::make_shared<std::atomic<bool>>(false);
  // The restart threads, which hold this host, and runs that outlived a bounded stop or
  // whose successor could not start; the last member, so they end first.
  base::Crew restarts_;
};

}  // namespace lumra::host
