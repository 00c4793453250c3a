#include "host/run.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

#include "host/json.hpp"
#include "host/screen.hpp"
#include "host/session.hpp"
#include "host/tell.hpp"
#include "host/whisper.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "settings/queries.hpp"

namespace lumra::host {
namespace {

using namespace std::chrono_literals;
namespace core = engine::core;
namespace ev = core::event;

constexpr auto kTurn = 150ms;
constexpr auto kFinishWait = 30s;  // for the final notes, or for the last lines alone
constexpr auto kCardUnused = 300s;
constexpr auto kPreviewLook = 50ms;
constexpr std::size_t kGuessRing = 32;
constexpr double kGuessAgain = 180;

// Sets the run's done however its thread ends, a failure included.
struct SetsDone {
  std::shared_ptr<Done> done;
  ~SetsDone() { done->set(); }
};

template <class T>
void put(const SharedSlot<T>& slot, T value) {
  if (auto held = slot->lock()) **held = std::move(value);
}

// Lines whose language was only guessed; each speaker is told at most every 180 s.
struct GuessedLines {
  std::deque<std::pair<std::uint64_t, double>> guesses;
  std::deque<std::uint64_t> marked;
  std::map<std::optional<std::uint32_t>, double> last_mark;

  void add(std::uint64_t id, double start) {
    if (guesses.size() == kGuessRing) guesses.pop_front();
    guesses.emplace_back(id, start);
  }

  void mark(const core::Line& line, Json& j) {
    if (std::find(marked.begin(), marked.end(), line.id) != marked.end()) {
      j["lang_unsure"] = true;
      return;
    }
    auto it = std::find_if(guesses.begin(), guesses.end(),
                           [&](const auto& g) { return g.first == line.id; });
    if (it == guesses.end()) return;
    double start = it->second;
    guesses.erase(it);
    std::optional<std::uint32_t> speaker;
    if (line.speaker.known) speaker = line.speaker.label;
    auto last = last_mark.find(speaker);
    if (last != last_mark.end() && start < last->second + kGuessAgain) return;
    last_mark[speaker] = start;
    if (marked.size() == kGuessRing) marked.pop_front();
    marked.push_back(line.id);
    j["lang_unsure"] = true;
  }
};

// Tells once per run that translation runs on the processor of a build made for a
// graphics processor.
struct CpuBuild {
  bool on_cpu = false;
  bool told = false;

  bool tells(const core::Notice& notice, std::string_view build, const Settings& s) {
    bool answer = false;
    if (const auto* ready = std::get_if<core::notice::TranslationReady>(&notice)) {
      bool cloud = s.translation == "cloud" && (s.caption_language != "same" || settings::talk(s));
      if (cloud || ready->backend != "cpu") {
        on_cpu = false;
        return false;
      }
      on_cpu = build != "cpu";
      answer = on_cpu && settings::speed_is_current(s) && s.speed_tier == "slow";
    } else if (std::holds_alternative<core::notice::RecognitionSlow>(notice) ||
               std::holds_alternative<core::notice::AudioDropped>(notice) ||
               std::holds_alternative<core::notice::FallingBehind>(notice)) {
      answer = on_cpu;
    } else if (const auto* speed = std::get_if<core::notice::TranslationSpeed>(&notice)) {
      answer = on_cpu && speed->tier == static_cast<std::uint8_t>(core::SpeedTier::Slow);
    }
    if (!answer || told) return false;
    told = true;
    return true;
  }
};

// Saves a measured speed tier; answers whether it settled and whether to offer the cloud.
std::pair<bool, bool> remember_speed(const Neighbours& n, std::uint8_t tier) {
  auto s = n.settings->settings();
  auto reading = static_cast<core::SpeedTier>(std::min<std::uint8_t>(tier, 2));
  auto [patch, settled] = settings::speed_measured(s, reading);
  (void)n.settings->apply_own(patch);
  auto policy = n.privacy->policy();
  bool offer = settled == core::SpeedTier::Slow && s.translation != "cloud" &&
               !policy.disable_cloud && !policy.offline;
  return {settled.has_value(), offer};
}

std::string_view resume_mode(const Settings& s) {
  if (settings::talk(s)) return "talk";
  if (settings::viewing(s)) return "watching";
  return s.mode == "room" ? "in_person" : "online";
}

bool has_content(const core::Notes& notes) {
  return (notes.summary && !base::text::trim(notes.summary->text).empty()) ||
         !notes.decisions.empty() || !notes.actions.empty();
}

std::optional<std::string> recognizer_name(const EngineConfig& c) {
  switch (c.family_in_force()) {
    case core::Family::Parakeet:
      return "parakeet";
    case core::Family::Whisper:
      return "whisper";
    default:
      return std::nullopt;
  }
}

bool is_microphone(const core::Input& input) {
  return input.device_capture() && !input.app && !input.played;
}

// The common path every relayed object takes after the run has amended it: recorded as
// `tell` records, handed to the features, then emitted. `viewing` is the profile of the
// session that made the object, which a restart's finishing session keeps after the
// settings have moved on; `heard` the fed audio it listens to, if any.
void relay(const RunBase& run, const Settings& s, std::uint64_t missed_run, bool viewing,
           const engine::listen::FeedQueue* heard, Json& j) {
  const auto& n = *run.n;
  record(n, j);
  if (is_kind(j, "state")) put(run.state.last_state, std::optional<Json>(j));
  bool mask = s.mask_personal;
  n.phones->feed_event(j, mask, heard);
  auto masked = n.privacy->masked(j, mask);
  n.nearby->feed(masked ? *masked : j);
  n.meetings->notes_feed(j, viewing);
  n.viewing->subtitles_feed(j, viewing);
  run.tracer->trace(j);
  n.phones->missed_record(missed_run, j);
  n.emitter->emit("engine", j);
}

// What ends a run: the meeting closes or goes on, and the end card may keep the engine.
struct RunEnd {
  std::optional<Controls> payload;  // set when the card keeps the session's engine
  bool keep = false;                // a preview card without an engine
  std::optional<Json> notes;
  MeetingEnd meeting;
};

void end_and_keep(const RunBase& run, RunEnd end, base::Receiver<Event>* events) {
  const auto& n = *run.n;
  const auto& clock = *run.clock;
  bool keeping = end.payload.has_value() || end.keep;
  const std::optional<Controls> asked = end.payload;  // the card's engine answers on it
  run.flags.card_phase->store(keeping);
  auto let_go = [&] {
    return run.flags.stop->load() || run.flags.release_card->load() ||
           run.flags.hand_over->load();
  };
  end.meeting.notes = std::move(end.notes);
  auto lines = end_meeting(n, end.meeting, let_go, clock);
  if (!keeping || !lines) return;
  {
    auto card = run.state.card->lock();
    if (!card) return;
    **card = Card{std::move(end.payload), std::move(*lines), clock.now()};
  }
  while (true) {
    {
      auto card = run.state.card->lock();
      if (!card || !**card || let_go()) break;
      if (clock.now() - (**card)->last_use >= kCardUnused) break;
    }
    if (!events) {
      clock.sleep_for(kTurn);
      continue;
    }
    auto got = events->recv_timeout(kTurn, clock);
    if (!got) {
      if (got.error() == base::RecvFailure::Disconnected) break;
      continue;
    }
    const auto* answer = std::get_if<ev::Answer>(&*got);
    if (!answer) continue;
    if (asked) asked->answered(answer->id);
    Json j = to_json(*got);
    cite(run.state.card, j);
    if (auto card = run.state.card->lock(); card && **card) (**card)->last_use = clock.now();
    tell(n, j);
  }
  if (auto card = run.state.card->lock()) **card = std::nullopt;
  n.meetings->close_ask(end.meeting.started);
}

// --- a live run --------------------------------------------------------------------------

class Live {
 public:
  explicit Live(LiveRun in) : in_(std::move(in)), n_(*in_.base.n), clock_(*in_.base.clock) {}
  ~Live() { end_lines(); }  // also when the run ends before its loop

  void run() {
    const auto& flags = in_.base.flags;
    auto& config = in_.config;
    n_.nearby->set_confirmation_input(config.input.kind == core::Input::Kind::Recording ||
                                      config.input.kind == core::Input::Kind::Looped);
    if (!in_.continuing) n_.meetings->notes_end();
    config.first_line_id = in_.meeting.begin_lines();
    making_ = true;
    if (!config.viewing_profile) config.so_far = in_.meeting.so_far;
    put(state().last_state, std::optional<Json>());
    if (is_microphone(config.input) && n_.sessions->microphone_refused()) {
      Json j = permission_json(false, true);
      put(state().last_state, std::optional<Json>(j));
      in_.base.tracer->trace(j);
      tell(n_, j);
      return;
    }
    auto s = n_.settings->settings();
    gpu_gate_ =
        settings::gpu_recognition_possible() && (s.accelerator == "cuda" || s.accelerator == "cpu");
    build_ = n_.setup->server_build();
    config.start_paused = state().pause->load() || state().held->load();
    recognizer_ = recognizer_name(config);
    notes_seen_ = config.notes || config.same_language_notes;
    std::optional<core::SpeakerConfig> speakers = config.speakers;
    std::string heard = config.pack.source;
    kept_capture_ = config.kept_capture;
    viewing_at_start_ = config.viewing_profile;
    if (config.input.kind == core::Input::Kind::Fed) heard_ = config.input.feed;
    session_ = n_.sessions->start(std::move(config));
    controls_ = session_->controls();
    // The meeting's notes go on in both languages when its saving asked for them.
    if (in_.continuing) {
      const Json saving = n_.meetings->saving_status();
      if (saving.is_object() && saving.value("bilingual", false))
        controls_->set_bilingual_notes(true);
    }
    publish_controls();
    if (speakers) {
      tell(n_, Json{{"kind", speakers->voices ? "speakers-agreed" : "offer-speakers"}});
    }
    start_reading_aloud();
    if (in_.screen || in_.slides)
      screen_ = start_screen(n_, *controls_, in_.screen, in_.slides, heard);
    std::uint64_t expected = 0;
    in_.meeting.started->compare_exchange_strong(expected, now_ms(clock_));
    started_ = in_.meeting.started->load();
    n_.meetings->notes_begin(started_, settings::pair(s));
    n_.viewing->subtitles_begin(started_);
    n_.own_voice->follow_meeting(true);
    if (!flags.stop->load()) loop();
    finish();
  }

 private:
  const HostState& state() const { return in_.base.state; }

  // The session's own profile: a live switch changes it, a restart's does not.
  bool viewing() const {
    if (controls_ && controls_->profile) return controls_->profile->load() != 0;
    return viewing_at_start_;
  }

  void publish_controls() {
    auto slot = state().controls->lock();
    if (!slot) return;
    bool paused = state().pause->load() || state().held->load();
    if (auto audience = state().audience->lock(); audience && !(*audience)->empty())
      controls_->set_audience(**audience);
    **slot = controls_;
    if (controls_->is_paused() != paused) controls_->pause(paused);
  }

  void start_reading_aloud() {
    voice_ = start_whisper(n_, std::move(in_.whisper));
    state().reading_aloud->store(voice_ != nullptr);
    put(state().tally, voice_ ? voice_->tally() : std::shared_ptr<Tally>());
    cast_ = voice_ ? voice_->cast() : nullptr;
    hold_ = voice_ ? voice_->hold() : nullptr;
    if (cast_) tell(n_, Json{{"kind", "offer-speaker-voices"}});
    put(state().cast, cast_);
    put(state().hold, hold_);
  }

  void watch_voice() {
    if (!voice_) return;
    if (auto hold = voice_->hold()) {
      auto held = hold->held();
      if (held != last_held_) {
        tell(n_, speech_held_notice(held));
        last_held_ = held;
      }
    }
    if (auto lost = voice_->lost_voice()) {
      Json j = no_voice_notice(n_, *lost);
      j["bundled"] = false;
      tell(n_, j);
      voice_.reset();
      state().reading_aloud->store(false);
      put(state().tally, std::shared_ptr<Tally>());
    }
  }

  void loop() {
    const auto& flags = in_.base.flags;
    while (true) {
      for (auto& [glossary, team] : in_.glossary.drain()) {
        session_->set_glossary(std::move(glossary));
        session_->set_team_glossary(std::move(team));
      }
      ask_to_finish();
      if (deadline_ && clock_.now() >= *deadline_) break;
      watch_voice();
      auto got = session_->events().recv_timeout(kTurn, clock_);
      if (got) {
        take(*got);
      } else if (got.error() == base::RecvFailure::Disconnected) {
        break;
      }
      if (final_arrived_ || flags.stop->load()) break;
      // The speech in hand is out: a next run takes over, the meeting going on there, or
      // begins after the meeting the user ended, whose notes it cuts short.
      if (finished_ && handing_ && (!notes_asked_ || cut_short_)) break;
    }
  }

  // Ending the meeting and handing over to a next run both finish the session first, so
  // that the speech in hand becomes lines before the session goes; only the end waits
  // for the final notes.
  void ask_to_finish() {
    const auto& flags = in_.base.flags;
    if (flags.end_requested->load() && !notes_asked_) {
      // Ended while a restart's session hears out the sentence in hand: it finishes at once,
      // as an end does, and leaves no capture behind.
      if (handing_ && kept_capture_) kept_capture_->want(false);
      controls_->finish_notes();
      notes_asked_ = true;
      deadline_ = clock_.now() + kFinishWait;
      // The notes take seconds; an earlier meeting's card on view gives way at once.
      n_.card->making(started_);
    }
    if (!flags.hand_over->load() || handing_) return;
    handing_ = true;
    cut_short_ = notes_asked_;
    if (notes_asked_) return;
    if (kept_capture_) kept_capture_->want(true);
    controls_->finish_speech();
    deadline_ = clock_.now() + kFinishWait;
    // Until the next session listens, the pages show it getting ready, not this one
    // listening on.
    Json j = to_json(core::state_event(core::SessionState::loading("")));
    relay(in_.base, n_.settings->settings(), in_.missed_run, viewing(), heard_.get(), j);
  }

  void take(const Event& e) {
    if (std::holds_alternative<ev::Finished>(e)) {
      finished_ = true;
      return;
    }
    // A session on its way out says nothing more of its state.
    if (handing_ && std::holds_alternative<ev::State>(e)) return;
    if (const auto* heard = std::get_if<ev::Heard>(&e)) {
      if (heard->guessed) guessed_.add(heard->id, heard->from);
      n_.viewing->subtitles_feed(to_json(e), viewing());
      return;
    }
    if (std::holds_alternative<ev::Timing>(e)) {
      Json j = to_json(e);
      in_.base.tracer->trace(j);
      tell(n_, j);
      return;
    }
    auto s = n_.settings->settings();
    if (const auto* notes = std::get_if<ev::Notes>(&e)) {
      latest_ = notes->notes;
      notes_seen_ = true;
    } else if (const auto* final_notes = std::get_if<ev::FinalNotes>(&e)) {
      if (notes_asked_) {
        if (has_content(final_notes->notes) || !latest_ || !has_content(*latest_))
          latest_ = final_notes->notes;
        final_arrived_ = true;
      }
    } else if (const auto* notice = std::get_if<ev::Notice>(&e)) {
      if (std::holds_alternative<core::notice::NotesReady>(notice->notice)) notes_seen_ = true;
    } else if (const auto* line = std::get_if<ev::Line>(&e)) {
      if (!settings::viewing(s)) {
        const auto& l = line->line;
        n_.own_voice->reply_heard(
            PairPack{l.language + "-" + l.target_language, l.language, l.target_language});
      }
    }
    common(e, s);
  }

  void common(const Event& e, const Settings& s) {
    const auto* line = std::get_if<ev::Line>(&e);
    if (line && voice_ && state().reading_aloud->load() && line->line.via != "refined" &&
        line->line.via != "retranslated") {
      const auto& l = line->line;
      std::optional<std::uint32_t> speaker;
      if (l.speaker.known) speaker = l.speaker.label;
      voice_->say_by(l.target, l.target_language, speaker);
    }
    if (const auto* answer = std::get_if<ev::Answer>(&e); answer && controls_)
      controls_->answered(answer->id);
    Json j = to_json(e);
    in_.meeting.saw(j);
    name_recognizer(recognizer_, j);
    if (line) guessed_.mark(line->line, j);
    const auto* st = std::get_if<ev::State>(&e);
    using K = core::SessionState::Kind;
    bool listening = st && st->state.kind == K::Listening;
    if (st && st->state.kind == K::Paused && state().held->load() && !state().pause->load())
      j = held_json();
    const auto* notice = std::get_if<ev::Notice>(&e);
    if (notice) {
      if (const auto* speed = std::get_if<core::notice::TranslationSpeed>(&notice->notice)) {
        auto [settled, offer] = remember_speed(n_, speed->tier);
        j["settled"] = settled;
        j["offer_cloud"] = offer;
      }
    }
    if (listening) {
      if (auto v = settings::video_language(s)) j["video_language"] = *v;
    }
    if (text_at(j, "state") == "listening") {
      j["languages"] = pair_json(s);
      j["since"] = in_.meeting.heard_since(now_ms(clock_));
      if (!resume_token_) resume_token_ = n_.meetings->resume_listening(resume_mode(s));
    }
    relay(in_.base, s, in_.missed_run, viewing(), heard_.get(), j);
    if (notice) own_notices(notice->notice, s);
    if (listening && settings::korean_offer(s)) tell(n_, host::notice("korean-offer"));
  }

  void own_notices(const core::Notice& notice, const Settings& s) {
    namespace nt = core::notice;
    if (gpu_gate_ && (std::holds_alternative<nt::RecognitionSlow>(notice) ||
                      std::holds_alternative<nt::AudioDropped>(notice) ||
                      std::holds_alternative<nt::FallingBehind>(notice))) {
      gpu_gate_ = false;
      tell(n_, host::notice("cpu-recognition-slow"));
    }
    if (cpu_.tells(notice, build_, s)) {
      Json j = host::notice("cpu-translation-slow");
      j["build"] = build_;
      tell(n_, j);
    }
    if (const auto* pack = std::get_if<nt::PackOn>(&notice))
      n_.context->session_packs_add(pack->id);
    if (const auto* lang = std::get_if<nt::LanguageDetected>(&notice))
      heard(in_.base.n, lang->language);
  }

  void finish() {
    const auto& flags = in_.base.flags;
    end_lines();
    n_.nearby->set_confirmation_input(true);
    n_.own_voice->follow_meeting(false);
    voice_.reset();
    screen_.reset();
    if (n_.privacy->usage_on()) n_.privacy->usage_flush();
    if (resume_token_) n_.meetings->resume_ended(*resume_token_);
    clear_if_ours(state().cast, cast_);
    clear_if_ours(state().hold, hold_);
    put(state().controls, std::optional<Controls>());
    bool waited = notes_asked_;
    bool stopped = flags.stop->load();
    bool handed_over = flags.hand_over->load();
    // A meeting the user ended keeps its card when a next start cuts its notes short; one
    // that ended undisturbed keeps the engine for questions while its translation lives,
    // also when the final notes came too late for the card: the engine answers once they
    // are out, or says in time that it cannot.
    bool ended = flags.end_requested->load() && (stopped ? handed_over : waited);
    RunEnd end;
    if (ended && !stopped && !handed_over && controls_ &&
        !controls_->to_translator.is_disconnected())
      end.payload = controls_;
    end.notes = card_notes(latest_ ? std::optional<Json>(notes_json(*latest_)) : std::nullopt,
                           final_arrived_, notes_seen_);
    bool continues =
        !flags.end_requested->load() && !state().ended->load() && state().restarts->load() != 0;
    end.meeting = MeetingEnd{ended, continues, {}, started_, end.payload.has_value()};
    end_and_keep(in_.base, std::move(end), &session_->events());
    session_.reset();
    answer_the_unanswered();
    if (!continues) {
      in_.meeting.clear_so_far();
      if (auto slot = state().meeting->lock(); slot && **slot && (**slot)->same(in_.meeting))
        **slot = std::nullopt;
    }
  }

  // A question the dropped session never answered would wait in its window for good.
  void answer_the_unanswered() {
    if (!controls_) return;
    auto waiting = controls_->take_unanswered();
    if (!waiting) return;
    ev::Answer answer;
    answer.id = waiting->first;
    answer.question = std::move(waiting->second);
    answer.outcome = "unavailable";
    Json j = to_json(core::Event(std::move(answer)));
    relay(in_.base, n_.settings->settings(), in_.missed_run, viewing(), heard_.get(), j);
  }

  void end_lines() {
    if (making_) in_.meeting.end_lines();
    making_ = false;
  }

  template <class T>
  void clear_if_ours(const SharedSlot<std::shared_ptr<T>>& slot, const std::shared_ptr<T>& mine) {
    if (!mine) return;
    if (auto held = slot->lock(); held && **held == mine) **held = nullptr;
  }

  LiveRun in_;
  const Neighbours& n_;
  const base::Clock& clock_;
  std::unique_ptr<Session> session_;
  std::optional<Controls> controls_;
  std::shared_ptr<core::KeptCapture> kept_capture_;
  std::shared_ptr<engine::listen::FeedQueue> heard_;  // the session's fed audio, if any
  std::unique_ptr<Whisper> voice_;
  std::shared_ptr<Cast> cast_;
  std::shared_ptr<OutputHold> hold_;
  std::unique_ptr<ScreenReader> screen_;
  std::optional<std::string> last_held_;
  std::optional<std::string> recognizer_;
  std::optional<std::uint64_t> resume_token_;
  std::optional<core::Notes> latest_;
  std::optional<base::Instant> deadline_;
  GuessedLines guessed_;
  CpuBuild cpu_;
  std::string build_;
  std::uint64_t started_ = 0;
  bool gpu_gate_ = false;
  bool viewing_at_start_ = false;
  bool notes_seen_ = false;
  bool final_arrived_ = false;
  bool notes_asked_ = false;  // the final notes, for the meeting the user ended
  bool handing_ = false;      // a next run takes over
  bool cut_short_ = false;    // ... after the user ended: the notes are not awaited
  bool finished_ = false;     // the session's last lines are out
  bool making_ = false;
};

}  // namespace

std::uint64_t now_ms(const base::Clock& clock) { return epoch_ms(clock.wall_now()); }

std::expected<std::jthread, Error> spawn_after(std::shared_ptr<Done> done, Flag stop,
                                               std::optional<std::jthread> previous,
                                               std::shared_ptr<Done> previous_done,
                                               std::move_only_function<void()> body,
                                               base::Crew& keeper) {
  // Held apart, so that a thread that cannot start lets the previous one end alone.
  auto before = std::make_shared<std::optional<std::jthread>>(std::move(previous));
  auto started = base::try_spawn(
      "lumra-run", "the engine run",
      [done, stop, before, previous_done, body = std::move(body)](std::stop_token) mutable {
        SetsDone sets{done};
        if (*before && (*before)->joinable()) (*before)->join();
        before->reset();
        if (previous_done) previous_done->wait();
        if (!stop->load()) body();
      });
  if (!started) {
    if (*before) keeper.adopt(std::move(**before));
    done->set();
  }
  return started;
}

void live_body(LiveRun run) { Live(std::move(run)).run(); }

// --- a preview run ------------------------------------------------------------------------
// A preview's objects are scripted: they reach the pages alone, never the problem report,
// the crash record or usage counting.

std::optional<Json> play_preview(const RunBase& run, Script script, std::uint64_t missed_run) {
  const auto& n = *run.n;
  const auto& clock = *run.clock;
  auto told = [&] { return run.flags.stop->load() || run.flags.end_requested->load(); };
  // A paused preview holds its script as a paused session hears nothing, then shows its
  // state from before again; answers how long it held.
  auto hold = [&]() -> base::Duration {
    if (!run.state.pause->load()) return base::Duration::zero();
    std::optional<Json> before;
    if (auto last = run.state.last_state->lock()) before = **last;
    const Json paused = {{"kind", "state"}, {"state", "paused"}};
    put(run.state.last_state, std::optional<Json>(paused));
    n.emitter->emit("engine", paused);
    const auto since = clock.now();
    while (run.state.pause->load() && !told()) clock.sleep_for(kPreviewLook);
    if (before && !told()) {
      put(run.state.last_state, before);
      n.emitter->emit("engine", *before);
    }
    return clock.now() - since;
  };
  std::optional<Json> latest;
  auto began = clock.now();
  std::uint64_t heard = 0;  // the preview's first listening, as a meeting's
  for (auto& step : script) {
    auto deadline = clock.now() + std::chrono::milliseconds(step.delay_ms);
    while (true) {
      if (told()) return latest;
      deadline += hold();
      auto left = deadline - clock.now();
      if (left <= base::Duration::zero()) break;
      clock.sleep_for(std::min<base::Duration>(left, kPreviewLook));
    }
    auto s = n.settings->settings();
    Json& j = step.event;
    if (text_at(j, "state") == "listening") {
      if (auto v = settings::video_language(s)) j["video_language"] = *v;
      j["languages"] = pair_json(s);
      if (!heard) heard = now_ms(clock);
      j["since"] = heard;
    }
    if (is_kind(j, "state")) put(run.state.last_state, std::optional<Json>(j));
    bool line = is_kind(j, "line");
    if (line) {
      if (auto id = id_at(j, "id")) run.state.preview_value->store(*id);
    }
    if (is_kind(j, "notes")) latest = j;
    bool mask = s.mask_personal;
    // A script's speakers are people at the computer, never phones.
    n.phones->feed_event(j, mask, nullptr);
    auto masked = n.privacy->masked(j, mask);
    n.nearby->feed(masked ? *masked : j);
    const bool viewing = settings::viewing(s);
    n.meetings->notes_feed(j, viewing);
    if (line) {
      double t = std::chrono::duration<double>(clock.now() - began).count();
      n.viewing->subtitles_feed(Json{{"kind", "heard"},
                                     {"id", j.contains("id") ? j["id"] : Json(nullptr)},
                                     {"from", std::max(t - 2, 0.0)},
                                     {"to", t}},
                                viewing);
    }
    n.viewing->subtitles_feed(j, viewing);
    if (missed_run != 0) n.phones->missed_record(missed_run, j);
    n.emitter->emit("engine", j);
  }
  while (!told()) {
    (void)hold();
    clock.sleep_for(kPreviewLook);
  }
  return latest;
}

void preview_body(PreviewRun in) {
  const auto& run = in.base;
  const auto& n = *run.n;
  put(run.state.last_state, std::optional<Json>());
  std::uint64_t started = now_ms(*run.clock);
  auto s = n.settings->settings();
  n.meetings->notes_begin(started, settings::pair(s));
  n.viewing->subtitles_begin(started);
  Script script = n.setup->script_for(s, in.id_base);
  Script copy = script;
  n.own_voice->follow_meeting(true);
  auto latest = play_preview(run, std::move(script), in.missed_run);
  n.own_voice->follow_meeting(false);
  bool keep = run.flags.end_requested->load() && !run.flags.stop->load();
  Json notes = Json::object();
  if (latest) {
    notes = std::move(*latest);
  } else if (keep) {
    notes = n.setup->final_notes(copy, run.state.preview_value->load()).value_or(Json::object());
  }
  notes["final"] = true;
  RunEnd end;
  end.keep = keep;
  end.notes = std::move(notes);
  end.meeting = MeetingEnd{keep, false, {}, started, keep};
  end_and_keep(run, std::move(end), nullptr);
}

}  // namespace lumra::host
