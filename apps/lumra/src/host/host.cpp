#include "host/host.hpp"

#include <chrono>

#include "host/json.hpp"
#include "host/run.hpp"
#include "host/tell.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/engine/core/services.hpp"

namespace lumra::host {
namespace {

using namespace std::chrono_literals;

Flag flag() { return std::make_shared<std::atomic<bool>>(false); }

template <class T>
SharedSlot<T> slot() {
  return std::make_shared<base::Poisonable<T>>();
}

// Retiring a run: its stop flag ends its body at the next look; the rest is dropped.
// `superseded`: a next run takes its place (see RunFlags::hand_over).
std::jthread retire(Run run, bool superseded = false) {
  if (superseded) run.flags.hand_over->store(true);
  run.flags.stop->store(true);
  return std::move(run.thread);
}

void join(std::jthread& t) {
  if (t.joinable()) t.join();
}

// Lowers rehearsal's meeting-starting counter when the start is over.
struct Lowered {
  std::function<void()> lower;
  ~Lowered() {
    if (lower) lower();
  }
};

}  // namespace

void Done::set() {
  {
    std::lock_guard lk(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

void Done::wait() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return set_; });
}

bool Done::is_set() const {
  std::lock_guard lk(mu_);
  return set_;
}

RunFlags RunFlags::make() { return {flag(), flag(), flag(), flag(), flag()}; }

HostState HostState::make() {
  HostState s;
  s.last_state = slot<std::optional<Json>>();
  s.controls = slot<std::optional<Controls>>();
  s.reading_aloud = flag();
  s.tally = slot<std::shared_ptr<Tally>>();
  s.cast = slot<std::shared_ptr<Cast>>();
  s.hold = slot<std::shared_ptr<OutputHold>>();
  s.audience = slot<std::vector<PairPack>>();
  s.preview_value = std::make_shared<std::atomic<std::uint64_t>>(0);
  s.card = slot<std::optional<Card>>();
  s.restarts = std::make_shared<std::atomic<std::size_t>>(0);
  s.pause = flag();
  s.held = flag();
  s.meeting = slot<std::optional<MeetingOn>>();
  s.ended = flag();
  return s;
}

EngineHost::EngineHost(std::shared_ptr<const Neighbours> neighbours, engine::core::ClockRef clock,
                       std::shared_ptr<Tracer> tracer, std::optional<engine::core::Warm> warm)
    : neighbours_(neighbours ? std::move(neighbours) : quiet_neighbours()),
      clock_(clock ? std::move(clock) : engine::core::real_clock_ref()),
      tracer_(tracer ? std::move(tracer) : Tracer::process()),
      warm_(warm ? std::move(*warm) : engine::core::Warm::make(engine::core::standard_services())),
      state_(HostState::make()) {}

EngineHost::~EngineHost() {
  // Restart threads hold this host; they end once their run is handed over.
  restarts_.join_all();
  stop();
}

// --- run lifecycle ---------------------------------------------------------------------

std::pair<std::shared_ptr<Done>, std::shared_ptr<Done>> EngineHost::next_done() {
  auto fresh = std::make_shared<Done>();
  auto slot = done_.lock();
  if (!slot) return {fresh, nullptr};
  return {fresh, std::exchange(**slot, fresh)};
}

std::optional<Run> EngineHost::take_run() {
  auto run = run_.lock();
  if (!run) return std::nullopt;
  return std::exchange(**run, std::nullopt);
}

std::optional<std::optional<EngineHost::Peek>> EngineHost::peek() {
  auto run = run_.lock();
  if (!run) return std::nullopt;
  if (!**run) return std::optional<Peek>{};
  return std::optional<Peek>{Peek{(**run)->flags, (**run)->done}};
}

void EngineHost::start_run(EngineConfig config, WhisperRequest whisper, bool screen, bool slides,
                           bool restart) {
  if (file_captions_->load()) return;
  const auto& n = *neighbours_;
  Lowered rehearsal{n.meetings->meeting_start()};
  n.own_voice->make_room_for_meeting(config);
  n.own_voice->complete(config);
  config.level_meter = n.shell->input_level();
  std::call_once(level_watch_, [&] { n.shell->watch_input_level(); });
  config.warm = warm_;
  config.kept_capture = kept_capture_;
  if (!restart) kept_capture_->drop();
  if (auto mark = shared_model_.lock()) {
    **mark = config.same_language ? std::nullopt : std::optional<bool>(config.server.in_process);
  }

  bool given_up = false;
  {
    auto run = run_.lock();
    if (!run) return;
    if (restart && state_.restarts->load() != 0 && state_.ended->load()) {
      given_up = true;
    } else {
      bool was_ended = state_.ended->exchange(false);
      auto [meeting, continuing] = meeting_for(was_ended);
      n.context->session_packs_clear();
      n.nearby->set_confirmation_input(true);
      std::optional<std::jthread> previous;
      if (**run) {
        Run old = *std::exchange(**run, std::nullopt);
        if (old.flags.end_requested->load() && speech_in_hand(old)) {
          // The meeting the user ended gives its last lines first; its notes are cut short.
          old.flags.hand_over->store(true);
          previous = std::move(old.thread);
        } else {
          previous = retire(std::move(old), true);
        }
      }
      RunFlags flags = RunFlags::make();
      auto [to_run, glossary] = base::unbounded<GlossaryPair>();
      if (auto last = state_.last_state->lock()) **last = std::nullopt;
      // A meeting keeps one catch-up over all its runs, for a window that comes mid-way.
      std::uint64_t missed = meeting.missed_run->load();
      if (!continuing || missed == 0) {
        missed = n.phones->missed_begin();
        meeting.missed_run->store(missed);
      }
      n.phones->run_started();
      if (state_.restarts->load() == 0) state_.pause->store(false);
      auto [done, previous_done] = next_done();
      LiveRun body{RunBase{neighbours_, clock_, tracer_, state_, flags},
                   std::move(config),
                   std::move(whisper),
                   std::move(meeting),
                   continuing,
                   std::move(glossary),
                   missed,
                   screen,
                   slides};
      auto thread = spawn_after(
          done, flags.stop, std::move(previous), std::move(previous_done),
          [body = std::move(body)]() mutable { live_body(std::move(body)); }, restarts_);
      if (thread) {
        **run = Run{flags, std::move(to_run), std::move(*thread), done, true};
      } else {
        tell(n, failed_json("engine", thread.error().message()));
      }
    }
  }
  if (given_up) forget_meeting();
}

// A restart continues the meeting whatever it changed, a switch into or out of watching
// included: one meeting keeps one start, one clock, one notes file and one run of ids.
std::pair<MeetingOn, bool> EngineHost::meeting_for(bool was_ended) {
  auto slot = state_.meeting->lock();
  if (!slot) return {MeetingOn::make(), false};
  auto& stored = **slot;
  if (stored && state_.restarts->load() != 0 && !was_ended) return {*stored, true};
  if (stored) stored->clear_so_far();
  stored = MeetingOn::make();
  return {*stored, false};
}

void EngineHost::start_preview() {
  const auto& n = *neighbours_;
  state_.ended->store(false);
  Lowered rehearsal{n.meetings->meeting_start()};
  if (auto mark = shared_model_.lock()) **mark = std::nullopt;
  auto run = run_.lock();
  if (!run) return;
  std::optional<std::jthread> previous;
  if (**run) previous = retire(*std::exchange(**run, std::nullopt), true);
  RunFlags flags = RunFlags::make();
  auto to_run = base::unbounded<GlossaryPair>().first;  // glossaries sent to a preview are lost
  std::uint64_t id_base = previews_.fetch_add(1) * 100;
  if (auto last = state_.last_state->lock()) **last = std::nullopt;
  auto [done, previous_done] = next_done();
  PreviewRun body{RunBase{neighbours_, clock_, tracer_, state_, flags}, id_base,
                  neighbours_->phones->missed_begin()};
  auto thread = spawn_after(
      done, flags.stop, std::move(previous), std::move(previous_done),
      [body = std::move(body)]() mutable { preview_body(std::move(body)); }, restarts_);
  if (thread) {
    **run = Run{flags, std::move(to_run), std::move(*thread), done};
  } else {
    tell(n, failed_json("engine", thread.error().message()));
  }
}

void EngineHost::stop() {
  auto run = take_run();
  if (run) {
    auto thread = retire(std::move(*run));
    join(thread);
  }
  kept_capture_->drop();
}

bool EngineHost::speech_in_hand(const Run& run) {
  if (!run.live || run.done->is_set() || run.flags.card_phase->load()) return false;
  // Already finishing for a restart, whatever the pages were told since.
  if (run.flags.hand_over->load()) return true;
  std::optional<std::string> state;
  if (auto last = state_.last_state->lock(); last && **last) state = text_at(***last, "state");
  // Still loading, failed or never begun: nothing heard yet that could be finished.
  return state && *state != "loading" && *state != "failed";
}

void EngineHost::hand_over() {
  std::shared_ptr<Done> done;
  std::optional<Run> taken;
  {
    auto run = run_.lock();
    if (!run || !**run) return;
    auto& stored = ***run;
    if (speech_in_hand(stored)) {
      // Left stored, so that the user's end or the quit still reach it while it finishes;
      // a meeting the user ended finishes its notes as well.
      if (!stored.flags.end_requested->load()) stored.flags.hand_over->store(true);
      done = stored.done;
    } else {
      taken = std::exchange(**run, std::nullopt);
    }
  }
  if (done) {
    done->wait();
    return;
  }
  auto thread = retire(std::move(*taken), true);
  join(thread);
}

void EngineHost::stop_within(base::Duration limit) {
  auto run = take_run();
  if (!run) {
    kept_capture_->drop();
    return;
  }
  // The window shell traces the end of a meeting the user ends; this is the quit's.
  if (run->live && !run->flags.end_requested->load() && !run->done->is_set()) {
    tracer_->trace({{"kind", "command"}, {"what", "end"}});
  }
  auto done = run->done;
  auto thread = retire(std::move(*run));
  auto deadline = clock_->now() + limit;
  while (!done->is_set() && clock_->now() < deadline) clock_->sleep_for(20ms);
  if (done->is_set()) {
    join(thread);
    kept_capture_->drop();
  } else {
    restarts_.adopt(std::move(thread));  // the next run still waits on its done
  }
}

void EngineHost::end() {
  state_.ended->store(true);
  auto stored = peek();
  if (!stored) return;
  if (!*stored && state_.restarts->load() != 0) {
    // Between the two runs of a restart: the meeting ends here.
    std::optional<MeetingOn> meeting;
    if (auto slot = state_.meeting->lock()) meeting = std::exchange(**slot, std::nullopt);
    if (meeting) meeting->clear_so_far();
    neighbours_->meetings->notes_end();
    neighbours_->viewing->subtitles_end();
  }
  // A failed run, or one whose thread already ended, has no notes to finish.
  if (failed() || (*stored && (*stored)->done->is_set())) {
    stop();
    return;
  }
  if (auto run = run_.lock(); run && **run) (**run)->flags.end_requested->store(true);
}

bool EngineHost::pause(bool on) {
  if (!is_running() && state_.restarts->load() == 0) return false;
  state_.pause->store(on);
  if (auto c = controls()) c->pause(on || state_.held->load());
  return true;
}

// --- queries ---------------------------------------------------------------------------

bool EngineHost::exists() {
  auto stored = peek();
  if (!stored || !*stored) return false;
  const auto& p = **stored;
  return !p.flags.end_requested->load() && !p.done->is_set();
}

bool EngineHost::failed() {
  auto last = state_.last_state->lock();
  return last && **last && text_at(***last, "state") == "failed";
}

bool EngineHost::is_running() { return exists() && !failed(); }

bool EngineHost::is_starting() {
  if (!is_running()) return false;
  auto last = state_.last_state->lock();
  if (!last) return false;
  return !**last || text_at(***last, "state") == "loading";
}

std::optional<Controls> EngineHost::controls() {
  auto c = state_.controls->lock();
  if (!c) return std::nullopt;
  return **c;
}

void EngineHost::replay() {
  std::optional<Json> last;
  if (auto slot = state_.last_state->lock()) last = **slot;
  // Recorded when it was first told.
  if (last) neighbours_->emitter->emit("engine", *last);
}

// --- live controls ---------------------------------------------------------------------

void EngineHost::set_audience(std::vector<PairPack> packs) {
  auto c = state_.controls->lock();
  if (!c) return;
  if (auto stored = state_.audience->lock()) {
    bool same = (*stored)->size() == packs.size();
    for (std::size_t i = 0; same && i < packs.size(); ++i)
      same = (**stored)[i].name == packs[i].name;
    if (same) return;
    **stored = packs;
  }
  if (**c) (**c)->set_audience(std::move(packs));
}

void EngineHost::set_glossary(std::string glossary, std::string team) {
  auto run = run_.lock();
  if (!run || !**run) return;
  (void)(**run)->glossary.send({std::move(glossary), std::move(team)});
}

void EngineHost::set_bilingual_notes(bool on) {
  auto c = state_.controls->lock();
  if (c && **c) (**c)->set_bilingual_notes(on);
}

std::optional<bool> EngineHost::shared_lumra_model() {
  if (!is_running()) return std::nullopt;
  auto mark = shared_model_.lock();
  if (!mark) return std::nullopt;
  return **mark;
}

// --- the meeting and the end card ----------------------------------------------------

bool EngineHost::in_meeting() {
  auto stored = peek();
  if (!stored || !*stored) return false;
  const auto& p = **stored;
  // A run whose thread has ended holds no meeting, told to end or not.
  if (p.done->is_set()) return false;
  return !p.flags.end_requested->load() || !p.flags.card_phase->load();
}

CardEngine EngineHost::card_engine() {
  auto card = state_.card->lock();
  if (!card || !**card) return NoCard{};
  (**card)->last_use = clock_->now();
  if (!(**card)->controls) return CardWithoutControls{};
  return *(**card)->controls;
}

std::optional<std::uint64_t> EngineHost::card_last_line() {
  auto card = state_.card->lock();
  if (!card || !**card || (**card)->lines.empty()) return std::nullopt;
  return (**card)->lines.rbegin()->first;
}

void EngineHost::cite_card(Json& answer) { cite(state_.card, answer); }

void EngineHost::release_card(bool retire_run) {
  std::optional<Run> taken;
  {
    auto run = run_.lock();
    if (!run || !**run || !(**run)->flags.card_phase->load()) return;
    (**run)->flags.release_card->store(true);
    if (retire_run) taken = std::exchange(**run, std::nullopt);
  }
  if (taken) {
    auto thread = retire(std::move(*taken));
    join(thread);
  }
}

void EngineHost::forget_meeting() {
  kept_capture_->drop();
  std::optional<MeetingOn> meeting;
  if (auto slot = state_.meeting->lock()) meeting = std::exchange(**slot, std::nullopt);
  if (meeting) meeting->clear_so_far();
  neighbours_->meetings->notes_end();
  neighbours_->viewing->subtitles_end();
}

// --- reading aloud ---------------------------------------------------------------------

namespace {
template <class T>
std::shared_ptr<T> copy_of(const SharedSlot<std::shared_ptr<T>>& slot) {
  auto held = slot->lock();
  return held ? **held : nullptr;
}
}  // namespace

std::optional<std::string> EngineHost::speaker_voice(std::uint32_t speaker) {
  auto cast = copy_of(state_.cast);
  if (!cast) return std::nullopt;
  return cast->voice(speaker).name;
}

std::optional<std::string> EngineHost::next_speaker_voice(std::uint32_t speaker) {
  auto cast = copy_of(state_.cast);
  if (!cast) return std::nullopt;
  return cast->next(speaker).name;
}

std::optional<std::array<std::uint64_t, 4>> EngineHost::whisper_counts() {
  auto tally = state_.tally->lock();
  if (!tally || !**tally) return std::nullopt;
  return (**tally)->counts();
}

void EngineHost::whisper_play_aloud() {
  if (auto hold = copy_of(state_.hold)) hold->play_aloud();
}

void EngineHost::set_whisper(bool on) { state_.reading_aloud->store(on); }

}  // namespace lumra::host
