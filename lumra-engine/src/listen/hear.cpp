#include "lumra/engine/listen/hear.hpp"

#include <algorithm>
#include <bit>
#include <iostream>
#include <chrono>
#include <cmath>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "lumra/asr/whisper.hpp"
#include "lumra/base/text.hpp"
#include "lumra/engine/core/loading.hpp"
#include "lumra/engine/core/recovery.hpp"
#include "lumra/engine/listen/boost.hpp"
#include "lumra/engine/listen/check_loading.hpp"
#include "lumra/engine/listen/cuts.hpp"
#include "lumra/engine/listen/held.hpp"
#include "lumra/engine/listen/hints.hpp"
#include "lumra/engine/listen/hush.hpp"
#include "lumra/engine/listen/levels.hpp"
#include "lumra/engine/listen/marks.hpp"
#include "lumra/engine/listen/playback.hpp"
#include "lumra/engine/listen/second.hpp"
#include "lumra/engine/listen/speaker_languages.hpp"
#include "lumra/engine/listen/speech.hpp"
#include "lumra/engine/listen/spoken.hpp"
#include "lumra/engine/listen/system.hpp"
#include "core/post.hpp"

namespace lumra::engine::listen {

namespace {

using namespace std::chrono_literals;
using core::Event;
using core::ToTranslator;
using Clock = base::Clock;
using core::post;

constexpr auto kNap = 20ms;
constexpr std::size_t kLeastBatch = 63;
constexpr std::uint32_t kListenerRebuild = 100;
constexpr std::uint64_t kArmAfter = 3200;
constexpr std::uint64_t kPartialLeast = 9600;
constexpr std::uint32_t kBackOffMost = 94;
constexpr float kDeferSure = 0.8f;


// Turns sample positions into instants against one reading of the clock.
struct Mark {
  base::Instant at{};
  std::uint64_t count = 0;
  bool set = false;
  std::optional<base::Instant> instant_of(std::uint64_t position) const {
    if (!set) return std::nullopt;
    if (position >= count) return at;
    return at - std::chrono::duration_cast<base::Duration>(
                    std::chrono::duration<double>(static_cast<double>(count - position) / kRate));
  }
};

constexpr std::uint8_t kThisSide = 0, kOtherSide = 1, kUndecided = 2;

// How a cut head came about.
enum class CutKind : std::uint8_t { Turn, Pause, SentenceEnd, EndMark, Other, OtherSideTurn };

struct Piece {
  std::vector<float> samples;
  std::uint64_t start = 0;
  std::optional<std::string> language;
  bool may_use_early = false;
  std::uint8_t origin = kUndecided;  // this side's, the other side's, or not known
  bool from_reply = false;
};

class Loop {
 public:
  Loop(core::HearArgs& args, HearEnv env)
      : args_(args),
        config_(args.config),
        context_(args.context),
        recognizers_(args.recognizers),
        env_(std::move(env)),
        clock_(*env_.clock),
        spoken_(config_.pack, config_.restore_language),
        speech_(Outlets{context_.events, context_.to_translator, context_.guess,
                        context_.profile, context_.to_speakers},
                config_.first_line_id, config_.same_language, clock_),
        pack_(config_.pack),
        hush_(Hush::of(config_.hush)),
        playback_(Playback::of(config_.playback)),
        voices_(config_.separation_model, env_.separators) {}

  std::expected<void, core::Error> run();

 private:
  bool stopped() const { return args_.stop->load(); }
  bool finishing() const { return context_.finishing->load(); }
  bool paused() const { return context_.paused->load(); }
  bool viewing() const { return context_.profile && context_.profile->load() != 0; }
  asr::Recognizer& main() { return *recognizers_.main; }
  void state(core::SessionState s) { post(context_.events, core::state_event(std::move(s))); }
  void notice(core::Notice n) { post(context_.events, core::notice_event(std::move(n))); }
  void nap_while_paused() {
    while (paused() && !stopped() && !finishing()) clock_.sleep_for(kNap);
  }
  std::expected<void, core::Error> open_source();
  std::expected<void, core::Error> recovered(const std::string& error);
  void forward(const SourceStatus& status);
  void reset_for_source();
  void no_sound_reset();
  void take_pack();
  void face_to_face();
  // The fed speaker tag, else the speaker thread's guess for the coming line.
  void pin_speaker();
  void meter(const core::Frame& frame);
  void no_sound(const core::Frame& frame);
  std::expected<void, core::Error> frame(const core::Frame& frame);
  void early(const vad::Outcome& step);
  std::expected<void, core::Error> partial();
  std::expected<void, core::Error> unit(vad::Unit unit, bool flushed);
  std::expected<void, core::Error> piece(Piece piece, bool split);
  std::expected<void, core::Error> head(vad::Unit head, CutKind kind, std::size_t index,
                                        const asr::Transcript& partial,
                                        const std::optional<std::string>& partial_language,
                                        std::optional<std::string> turn_before,
                                        base::Instant began);
  std::expected<void, core::Error> line(asr::Transcript transcript, std::string text,
                                        spoken::Decided decided, std::vector<float> audio,
                                        std::uint64_t start, base::Instant ready,
                                        bool defer = false);
  // Two-way: the other side's check as it loads, arrives and judges lines.
  bool lent() const { return !hears_back(false, config_.microphone); }
  bool with_reverse() const { return reverse_ && !viewing() && !lent(); }
  // A turn inside the stretch: one this side's recogniser hears when it votes on the
  // language, else one the other side's check finds, which sets `other_turn`.
  std::optional<turns::Turn> find_turn(const UnitView& view, const Pauses& pauses,
                                       bool& other_turn) {
    if (spoken_.vote) {
      if (auto turn = turns_.find(main(), view, pauses)) return turn;
    }
    if (!with_reverse()) return std::nullopt;
    auto turn = reverse_->turn(reverse_turns_, view, pauses);
    other_turn = turn.has_value();
    return turn;
  }
  bool check_loading() const { return !reverse_ && awaited_ && !viewing() && !lent(); }
  bool check_active() const { return check_ && !check_->identify_only; }
  bool beside() const {
    return reverse_ && reverse_->kind != check::CheckKind::IdentifyOnly && !reverse_->turns &&
           reverse_->runs_on() == check::RunsOn::CpuBeside;
  }
  void set_up_two_way(core::OtherSide other);
  void install(std::unique_ptr<check::Reverse> reverse);
  void two_way_arrival();
  void two_way_end();
  void skip_piece(std::uint64_t end) {
    previous_end_ = end;
    previous_text_.reset();
    speech_.discard();
  }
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
  bool check_language(const std::string& language) const {
    return spoken::primary(language) == spoken::primary(reverse_->pack().source);
  }
  bool cloud_took(const asr::Transcript& transcript, std::span<const float> audio,
                  std::uint64_t start, base::Instant at, std::string_view language);
  void set_identification();
  bool continues(std::uint64_t start) const { return previous_text_ && previous_end_ == start; }
  // The application's own output: hushed while it speaks, recorded when this session
  // hears it.
  void own_output(std::vector<core::Frame>& batch, base::Instant at, bool behind);
  // Separated voice in place of the batch; at a flush the separator's tail follows.
  // Says whether the frames are separated voice.
  bool separate(std::vector<core::Frame>& batch, bool flush);
  // Audio of a finished line that is our own playback heard again.
  bool leaked(std::span<const float> audio, std::uint64_t start) const {
    if (!batch_mark_.set) return false;
    return from_playback(config_, CaptureClock{batch_mark_.count, batch_mark_.at}, audio, start);
  }
  // True when the speaker's usual language replaced the guess.
  bool prefer_speaker(spoken::Decided& decided) {
    const bool changed = speaker_languages_.prefer(spoken_, decided, speech_.speaker);
    speech_.guessed = decided.guessed;
    return changed;
  }
  std::optional<std::string> carried_for(std::uint64_t start) const {
    if (carried_ && carried_->second == start) return carried_->first;
    return std::nullopt;
  }

  core::HearArgs& args_;
  core::EngineConfig& config_;
  core::ListenContext& context_;
  core::Recognizers& recognizers_;
  HearEnv env_;
  const Clock& clock_;

  std::optional<vad::Listener> listener_;
  SourceBox source_;
  std::deque<core::Frame> backlog_;
  quiet::Levels levels_;
  closing::Closing closing_;
  turns::Turns turns_;
  spoken::Spoken spoken_;
  Speech speech_;
  HeldLines held_;
  OpenCheck open_check_;
  core::Recovery recovery_;
  core::PairPack pack_;
  std::optional<Hush> hush_;
  std::optional<Playback> playback_;
  Voices voices_;
  SpeakerLanguages speaker_languages_;
  bool reverse_switching_ = false;
  bool same_source_switching_ = false;
  bool reversed_exists_ = false;
  bool holding_pause_ = false;
  bool watch_sound_ = false;
  bool streams_ = false;
  bool moved_to_cpu_ = false;

  std::optional<std::pair<std::string, std::uint64_t>> carried_;
  std::optional<std::string> previous_text_;
  std::uint64_t previous_end_ = 0;
  bool previous_ended_ = true;

  std::uint32_t since_partial_ = 0;
  bool partial_ran_ = false;
  std::uint64_t partial_start_ = 0;
  std::uint32_t pushed_since_partial_ = 0;
  std::uint32_t back_off_ = 0;
  Asked asked_;

  std::uint32_t failures_ = 0;
  std::uint64_t dropped_told_ = 0;
  std::optional<base::Instant> dropped_at_;
  float second_peak_ = 0;
  std::uint64_t second_samples_ = 0;
  std::uint32_t silent_seconds_ = 0;
  bool sound_seen_ = false;
  bool no_sound_told_ = false;
  bool behind_ = false;
  bool first_read_ = true;
  std::optional<SourceStatus> held_stop_;
  std::optional<std::uint32_t> fed_speaker_;
  bool was_viewing_ = false;
  Mark batch_mark_;
  Mark pushed_mark_;

  std::unique_ptr<check::Reverse> reverse_;
  std::optional<check::loading::Waiting> awaited_;
  std::optional<core::Accelerator> later_;
  std::optional<base::Instant> not_lent_since_;
  check::Held held_sentences_;
  DeferredLines deferred_;
  bool whisper_note_ = false;
  std::vector<core::PairPack> automatic_;
  std::optional<core::CheckPair> check_;
  turns::Turns reverse_turns_;
  std::vector<Piece> split_back_;  // parts of a piece to handle next, in order
};

std::expected<void, core::Error> Loop::open_source() {
  LUMRA_TRY(opened, env_.open(config_.input, config_.capture_option),
            base::passed_on<core::Error>);
  source_ = std::move(*opened);
  dropped_told_ = 0;
  first_read_ = true;
  return {};
}

std::expected<void, core::Error> Loop::recovered(const std::string& error) {
  speech_.discard();
  if (!env_.services) return {};
  return recovery_.handle(error, recognizers_, config_, *env_.services, context_.events);
}

void Loop::no_sound_reset() {
  if (no_sound_told_) notice(core::notice::NoSound{0, false});
  no_sound_told_ = false;
  silent_seconds_ = 0;
  second_peak_ = 0;
  second_samples_ = 0;
}

void Loop::reset_for_source() {
  listener_->reset();
  closing_.forget();
  voices_.reset();
  speech_.discard();
}

void Loop::forward(const SourceStatus& status) {
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, status::Opened>) {
          no_sound_reset();
          state(core::SessionState::listening(s.name));
        } else if constexpr (std::is_same_v<T, status::Stopped>) {
          no_sound_reset();
          reset_for_source();
          state(core::SessionState::waiting(s.reason));
        } else if constexpr (std::is_same_v<T, status::Permission>) {
          state(core::SessionState::permission(s.system ? 1 : 0, s.denied ? 1 : 0));
        } else {
          notice(core::notice::AppAudio{s.app, s.alone, s.denied});
        }
      },
      status);
}

void Loop::own_output(std::vector<core::Frame>& batch, base::Instant at, bool behind) {
  if (hush_) (void)hush_->silence(batch);
  if (playback_ && config_.playback_mode == core::PlaybackMode::Listening && !behind)
    playback_->hear_batch(batch, at);
}

bool Loop::separate(std::vector<core::Frame>& batch, bool flush) {
  auto filtered = voices_.filter(std::move(batch), viewing());
  if (filtered.notice) notice(std::move(*filtered.notice));
  batch = std::move(filtered.frames);
  if (flush) {
    auto rest = voices_.release(Voices::kFrame);
    batch.insert(batch.end(), std::make_move_iterator(rest.begin()),
                 std::make_move_iterator(rest.end()));
  }
  return filtered.separated;
}

void Loop::pin_speaker() {
  speech_.speaker.reset();
  if (fed_speaker_) {
    speech_.speaker = fed_speaker_;
  } else if (context_.guess) {
    std::lock_guard lock(context_.guess->mutex);
    const auto& g = context_.guess->guess;
    if (g && g->first == speech_.next_id()) speech_.speaker = g->second;
  }
}

void Loop::take_pack() {
  std::optional<core::PairPack> slot;
  {
    std::lock_guard lock(context_.pack->mutex);
    slot = std::move(context_.pack->pack);
    context_.pack->pack.reset();
  }
  if (!slot) return;
  closing_.forget();
  auto reverse = pack_.reverse();
  const bool as_reverse = reverse_switching_ && reverse && slot->name == reverse->name;
  const bool same_source = same_source_switching_ && slot->name != pack_.name &&
                           spoken::primary(slot->source) == spoken::primary(pack_.source);
  if (!as_reverse && !same_source) return;
  pack_ = *slot;
  spoken_.switch_pack(pack_);
  post(context_.to_translator,
       ToTranslator{core::to_translator::Pack{std::make_unique<core::PairPack>(pack_), as_reverse}});
}

void Loop::face_to_face() {
  if (moved_to_cpu_) return;
  if (config_.same_language || !config_.gpu_layered()) return;
  if (!env_.services || !env_.services->runs_here(config_.server)) return;
  if (!config_.microphone || !config_.microphone->on()) return;
  if (!recognizers_.kept ||
      !std::holds_alternative<runtime::DirectMl>(recognizers_.kept->accelerator))
    return;
  moved_to_cpu_ = true;
  auto reloaded = asr::with_short_windows([&] {
    return core::Recognizers::load_whole(config_, *env_.services, runtime::Cpu{},
                                         recognizers_.fallback
                                             ? std::optional<core::Accelerator>(runtime::Cpu{})
                                             : std::nullopt);
  });
  if (!reloaded) {
    std::cerr << "lumra-engine: recognition could not move to the CPU for face to face: "
              << reloaded.error().message() << "\n";
    return;
  }
  reloaded->hints = std::move(recognizers_.hints);
  if (reloaded->main) reloaded->main->set_hints(reloaded->hints);
  recognizers_ = std::move(*reloaded);
  std::cerr << "lumra-engine: face to face beside translation in this process: recognition "
               "moved to the CPU\n";
  notice(core::notice::RecognitionOn{runtime::Cpu{}});
  const auto speed = main().speed();
  if (speed != asr::Speed::RealTime)
    notice(core::notice::RecognitionSlow{speed == asr::Speed::TooSlow});
}

void Loop::meter(const core::Frame& frame) {
  if (!config_.level_meter) return;
  double sum = 0;
  for (float s : frame) sum += static_cast<double>(s) * s;
  const double mean = frame.empty() ? 0 : sum / static_cast<double>(frame.size());
  float level = 0;
  if (mean > 0) level = static_cast<float>(std::clamp((10 * std::log10(mean) + 55) / 35, 0.0, 1.0));
  auto& cell = *config_.level_meter;
  std::uint32_t seen = cell.load();
  while (std::bit_cast<float>(seen) < level &&
         !cell.compare_exchange_weak(seen, std::bit_cast<std::uint32_t>(level))) {
  }
}

void Loop::no_sound(const core::Frame& frame) {
  for (float s : frame) {
    second_peak_ = std::max(second_peak_, std::fabs(s));
    if (++second_samples_ < kRate) continue;
    if (second_peak_ >= 0.0001f) {
      silent_seconds_ = 0;
      sound_seen_ = true;
      if (no_sound_told_) notice(core::notice::NoSound{0, false});
      no_sound_told_ = false;
    } else {
      ++silent_seconds_;
      if (silent_seconds_ >= (sound_seen_ ? 60u : 20u) && !no_sound_told_) {
        notice(core::notice::NoSound{silent_seconds_, true});
        no_sound_told_ = true;
      }
    }
    second_peak_ = 0;
    second_samples_ = 0;
  }
}

void Loop::set_identification() {
  if (!spoken_.vote) return;
  if (viewing()) {
    spoken_.mode = 1;
    spoken_.vote->min_seconds = 3.0f;
  } else {
    spoken_.mode = 2;
    spoken_.vote->min_seconds = 1.0f;
  }
}

std::expected<void, core::Error> Loop::frame(const core::Frame& f) {
  const bool view = viewing();
  if (view != was_viewing_) {
    listener_->segmenter().set_close_ms(listener_->normal_close_ms());
    listener_->use_turns(listener_->turns_in_use());
    was_viewing_ = view;
  }
  auto step = listener_->push(f);
  ++since_partial_;
  ++pushed_since_partial_;
  if (!step) {
    if (failures_++ == 0) notice(core::notice::RecognitionSkipped{step.error().message()});
    if (failures_ >= kListenerRebuild) {
      LUMRA_TRY(rebuilt, env_.listener(), base::passed_on<core::Error>);
      listener_.emplace(std::move(*rebuilt));
      closing_.forget();
      speech_.discard();
      failures_ = 0;
    }
    return {};
  }
  failures_ = 0;
  const std::uint64_t count = listener_->total();
  levels_.push(count, f);
  main().feed(count - f.size(), f);
  if (closing_.heard(step->boundary)) {
    if (reverse_) reverse_->drop_prepared();
    if (!config_.same_language) speech_.prepare(std::nullopt);
  }
  if (!step->unit) {
    early(*step);
    return {};
  }
  return unit(std::move(*step->unit), false);
}

void Loop::early(const vad::Outcome&) {
  if (!closing_.pending() || listener_->total() < closing_.pause_at() + kArmAfter) return;
  const auto& open = listener_->speech();
  const std::uint64_t start = listener_->start();
  if (!closing_.arm(start, open.size())) return;
  std::vector<float> audio(open.begin(), open.end());
  if (audio.empty() || levels_.silent(start, start + audio.size())) return;
  const bool prepared = with_reverse() && reverse_->prepare(audio);
  if (config_.microphone) {
    if (!prepared) closing_.forget();
    return;
  }
  if (!main().repeats() || main().streams() || main().speed() != asr::Speed::RealTime) return;
  auto heard = main().recognize_at(start, audio, false);
  if (!heard) {
    if (!prepared) closing_.forget();
    return;
  }
  asr::Transcript kept = *heard;
  std::string joined = heard->text();
  if (!prepared && with_reverse() && beside() &&
      reverse_->would_identify(check::Hearing::unknown(), heard->tokens, joined, audio.size()))
    (void)reverse_->defer_ahead(audio, kDeferSure);
  if (ends_a_sentence(joined)) listener_->close_sooner(700);
  if (continues(start)) {
    drop_cut_tail(*heard, previous_text_, streams_);
    joined = heard->text();
  }
  std::string line = sentence_start(joined, previous_ended_);
  if (base::text::trim(line).empty())
    speech_.prepare(std::nullopt);
  else
    speech_.prepare(line);
  closing_.ran_ahead(spoken_.set_language, std::move(kept));
}

std::expected<void, core::Error> Loop::partial() {
  const std::uint64_t start = listener_->start();
  const auto& open = listener_->speech();
  if (main().speed() != asr::Speed::RealTime || open.size() < kPartialLeast) return {};
  if (levels_.silent(start, start + open.size())) return {};
  std::vector<float> audio(open.begin(), open.end());
  if (partial_ran_ && partial_start_ == start && pushed_since_partial_ < back_off_) return {};
  const base::Instant began = clock_.now();
  if (config_.microphone &&
      open_check_.check(config_.microphone, audio, start, spoken_.current())) {
    speech_.discard();
    return {};
  }
  if (with_reverse() && reverse_->hears_open(audio, start)) {
    speech_.discard();
    return {};
  }
  ListenerPauses pauses(*listener_);
  const UnitView view{audio, start};
  bool other_turn = false;
  std::optional<turns::Turn> turn = find_turn(view, pauses, other_turn);
  if (!turn || other_turn) set_identification();
  const std::string language =
      turn && !other_turn ? turn->before : spoken_.hear_open(main(), audio, carried_for(start));
  carried_ = std::pair{language, start};
  spoken_.prepare(main(), language);
  asr::Transcript transcript;
  if (!turn) {
    const auto t0 = clock_.now();
    auto heard = main().recognize_at(start, audio, true);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - t0).count();
    back_off_ = static_cast<std::uint32_t>(std::min<long long>(3 * ms / 32, kBackOffMost));
    partial_ran_ = true;
    partial_start_ = start;
    pushed_since_partial_ = 0;
    if (!heard) {
      partial_ran_ = false;
      return recovered(heard.error().message());
    }
    transcript = std::move(*heard);
    if (continues(start)) drop_cut_tail(transcript, previous_text_, streams_);
  }

  const double seconds = static_cast<double>(audio.size()) / kRate;
  std::optional<std::uint64_t> pause_cut;
  bool doubt = false;
  if (!turn) {
    auto unclear_at = [&](std::optional<std::uint64_t> p) {
      return p && *p > start &&
             check::partly_unclear(transcript.tokens, static_cast<float>(*p - start) / kRate,
                                     static_cast<float>(seconds));
    };
    if (with_reverse() && reverse_->runs_on() == check::RunsOn::Gpu &&
        audio.size() >= check::Reverse::kThreeSeconds && unclear_at(turns::pause(view, pauses))) {
      turn = reverse_->turn_doubted(reverse_turns_, view, pauses);
      other_turn = turn.has_value();
    }
    if (!turn && with_reverse() && beside()) {
      if (auto p = turns::pause(view, pauses); unclear_at(p)) pause_cut = p;
    }
    const bool other_heard = (!reverse_ && (awaited_ || whisper_note_)) || beside();
    doubt = mostly_unsure(transcript) || (other_heard && check::foreign(transcript.tokens));
    // The other side's language may end its sentences without punctuation.
    if (!turn && !pause_cut && doubt && with_reverse() && beside())
      pause_cut =
          unpunctuated_end(reverse_->pack().source, audio.size(), start, transcript, pauses);
  }
  const bool two_way = reverse_ || awaited_ || whisper_note_;
  const bool look = turn || pause_cut || check_active() || !two_way ||
                    !(doubt && hears_back(viewing(), config_.microphone));
  std::optional<std::uint64_t> cut;
  CutKind kind = CutKind::Other;
  std::size_t index = transcript.tokens.size();
  if (turn) {
    cut = turn->at;
    kind = other_turn ? CutKind::OtherSideTurn : CutKind::Turn;
  } else if (pause_cut) {
    cut = pause_cut;
    kind = CutKind::Pause;
  } else if (look) {
    if (auto end = transcript.sentence_end(static_cast<float>(seconds), 1.5f, 0.35f)) {
      cut = cut_point(audio.size(), start,
                      start + static_cast<std::uint64_t>(std::max(0.0f, end->time) * kRate),
                      main().rough_timing(), pauses);
      kind = CutKind::SentenceEnd;
      index = end->index;
    } else if (auto p = unpunctuated_end(language, audio.size(), start, transcript, pauses)) {
      cut = p;
    } else if (auto s = streamed_end(streams_, view, transcript, pauses)) {
      cut = s;
    }
    if (auto mark = main().ended(start, view.end())) {
      if (auto at = end_mark_cut(view, transcript, *mark, carried_for(start))) {
        if (!cut || at->first < *cut) {
          cut = at->first;
          kind = CutKind::EndMark;
          index = at->second;
        }
      }
    }
  }
  if (cut) {
    auto head_unit = listener_->segmenter().cut(*cut);
    if (!head_unit) return {};
    carried_ = std::pair{turn && !other_turn ? turn->after : language, *cut};
    if (!streams_) previous_text_.reset();
    previous_end_ = *cut;
    return head(std::move(*head_unit), kind, index, transcript, language,
                turn ? std::optional(turn->before) : std::nullopt, began);
  }

  if (check_active() && two_way && hears_back(viewing(), config_.microphone) &&
      hidden_while_heard(transcript.tokens, language)) {
    speech_.discard();
    return {};
  }
  const std::string text = transcript.text();
  const std::string read = spoken_.read_open(language, text);
  const auto routing = spoken_.route_of(read);
  if (routing == spoken::Routing::Unrouted) return {};
  if (viewing::noise(viewing(), pack_, false, transcript, text)) return {};
  auto split = transcript.split_stable(static_cast<float>(seconds), 0.6f);
  ask_who(viewing(), context_.to_speakers, asked_, speech_.next_id(), audio);
  std::optional<base::Instant> heard_at;
  std::optional<float> last_time;
  for (const auto& t : transcript.tokens)
    if (streams_ || t.time <= seconds - 0.6) last_time = t.time;
  if (last_time)
    heard_at = pushed_mark_.instant_of(
        start + static_cast<std::uint64_t>(std::max(0.0f, *last_time) * kRate));
  speech_.partial_drafted(split.stable, split.unsure, routing != spoken::Routing::Forward,
                          spoken_.languages(read), streams_, heard_at,
                          static_cast<float>(seconds));
  return {};
}

std::expected<void, core::Error> Loop::head(vad::Unit unit, CutKind kind, std::size_t index,
                                            const asr::Transcript& partial,
                                            const std::optional<std::string>& partial_language,
                                            std::optional<std::string> turn_before,
                                            base::Instant began) {
  const bool other_turn = kind == CutKind::OtherSideTurn;
  auto decided = spoken_.decide(main(), unit.samples,
                                turn_before && !other_turn ? turn_before : partial_language);
  if (decided.notice) notice(*decided.notice);
  speech_.guessed = decided.guessed;
  if (decided.routing == spoken::Routing::Unrouted) {
    speech_.discard();
    return {};
  }
  if (kind != CutKind::Turn && !other_turn) pin_speaker();
  auto hearing = check::Hearing::unknown();
  if (with_reverse()) {
    if (other_turn)
      hearing = turn_before && check_language(*turn_before)
                    ? check::Hearing::other(reverse_->pack().source)
                    : check::Hearing::no();
    else
      hearing = reverse_->hears_continued(reverse_->hears(unit.samples), unit.start, unit.samples);
    if (hearing.kind == check::Hearing::Kind::Other) {
      other_side_line(hearing.language, unit.samples, unit.start, began);
      return {};
    }
  }
  if (decided.sure) speaker_languages_.heard(speech_.speaker, decided.language);
  // A usual language the session cannot route drops the head as it would a piece.
  if (hearing.kind == check::Hearing::Kind::Unknown && prefer_speaker(decided) &&
      decided.routing == spoken::Routing::Unrouted) {
    speech_.discard();
    return {};
  }
  if (leaked(unit.samples, unit.start)) {
    speech_.discard();
    return {};
  }
  asr::Transcript transcript;
  if ((kind == CutKind::SentenceEnd || kind == CutKind::EndMark) &&
      partial_language == decided.language) {
    main().took(unit.end());
    transcript.tokens.assign(partial.tokens.begin(),
                             partial.tokens.begin() +
                                 static_cast<std::ptrdiff_t>(std::min(index, partial.tokens.size())));
    transcript.mean_logprob = partial.mean_logprob;
  } else {
    spoken_.prepare(main(), decided.language);
    auto heard = main().recognize_at(unit.start, unit.samples, false);
    if (!heard) return recovered(heard.error().message());
    transcript = std::move(*heard);
  }
  std::string text = second_reading(recognizers_, unit.samples, transcript.text(),
                                    decided.language, !viewing());
  if (cloud_took(transcript, unit.samples, unit.start, began, decided.language)) return {};
  bool would = false;
  if (judged_away(transcript, transcript.text(), decided, hearing, unit.samples, unit.start, began,
                  false, would, !other_turn))
    return {};
  if (viewing::noise(viewing(), pack_, decided.unclear, transcript, text)) {
    speech_.noise();
    return {};
  }
  if (nothing_said(text, decided.language)) {
    speech_.discard();
    return {};
  }
  said_mine(config_, main(), decided.language, text);
  return line(std::move(transcript), std::move(text), std::move(decided), std::move(unit.samples),
              unit.start, began, would);
}

std::expected<void, core::Error> Loop::unit(vad::Unit closed, bool flushed) {
  if (levels_.silent(closed.start, closed.end())) {
    closing_.forget();
    speech_.discard();
    return {};
  }
  const bool may_use = !flushed && listener_->speech().empty() && closed.samples.size() < 192000;
  (void)closing_.closed(closed, may_use);
  auto language = carried_for(closed.start);
  if (!language) carried_.reset();
  ListenerPauses pauses(*listener_);
  const UnitView view{closed.samples, closed.start};
  bool other_turn = false;
  std::optional<turns::Turn> turn = find_turn(view, pauses, other_turn);
  std::optional<std::uint64_t> change;
  if (!turn && context_.to_speakers && !fed_speaker_ && !viewing())
    change = voice_change::find(view, pauses, *context_.to_speakers,
                                voice_change::deadline(clock_), clock_);
  std::deque<Piece> pieces;
  auto split_at = [&](std::uint64_t at, std::optional<std::string> before,
                      std::optional<std::string> after) {
    const std::size_t head = std::min<std::size_t>(closed.samples.size(), at - closed.start);
    pieces.push_back({std::vector<float>(closed.samples.begin(),
                                         closed.samples.begin() + static_cast<std::ptrdiff_t>(head)),
                      closed.start, std::move(before), false});
    pieces.push_back({std::vector<float>(closed.samples.begin() + static_cast<std::ptrdiff_t>(head),
                                         closed.samples.end()),
                      closed.start + head, std::move(after), may_use});
  };
  if (other_turn) {
    split_at(turn->at, language, language);
    pieces[0].origin = check_language(turn->before) ? kOtherSide : kThisSide;
    pieces[1].origin = check_language(turn->after) ? kOtherSide : kThisSide;
  } else if (turn)
    split_at(turn->at, turn->before, turn->after);
  else if (change)
    split_at(*change, language, language);
  else
    pieces.push_back({std::move(closed.samples), closed.start, language, may_use});
  const bool split = pieces.size() > 1;
  if (!split)
    pin_speaker();
  else
    speech_.speaker.reset();
  while (!pieces.empty()) {
    Piece next = std::move(pieces.front());
    pieces.pop_front();
    if (auto r = piece(std::move(next), split); !r) return r;
    for (auto it = split_back_.rbegin(); it != split_back_.rend(); ++it)
      pieces.push_front(std::move(*it));
    split_back_.clear();
  }
  return {};
}

std::expected<void, core::Error> Loop::piece(Piece p, bool) {
  const base::Instant ready = clock_.now();
  set_identification();
  auto decided = spoken_.decide(main(), p.samples, p.language);
  if (decided.sure) speaker_languages_.heard(speech_.speaker, decided.language);
  if (decided.notice) notice(*decided.notice);
  speech_.guessed = decided.guessed;
  const auto hearing = hearing_of(p, decided);
  if (hearing.kind == check::Hearing::Kind::Other) {
    other_side_line(hearing.language, p.samples, p.start, ready);
    return {};
  }
  if (decided.routing == spoken::Routing::Unrouted) {
    speech_.discard();
    return {};
  }
  if (config_.microphone && config_.microphone->on() && config_.microphone->is_lent()) {
    bool claimed;
    const std::uint64_t length = p.samples.size();
    if (open_check_.start == p.start && open_check_.verdict && *open_check_.verdict == 0 &&
        length <= open_check_.length + 16000 && p.may_use_early) {
      claimed = true;
    } else if (open_check_.start == p.start && open_check_.verdict && *open_check_.verdict != 0 &&
               length + 8000 >= open_check_.length && length <= open_check_.length + 24000) {
      claimed = false;
    } else {
      const bool before = open_check_.start == p.start && open_check_.verdict == 0;
      claimed = config_.microphone->hear(p.samples, decided.language, 0ms, before) ==
                core::Heard::Same;
    }
    if (claimed) {
      speech_.discard();
      return {};
    }
  }
  if (leaked(p.samples, p.start)) {
    speech_.discard();
    return {};
  }
  if (viewing() && decided.unclear) {
    speech_.music();
    return {};
  }
  spoken_.prepare(main(), decided.language);
  asr::Transcript transcript;
  if (auto ahead = closing_.take_ahead(p.start, p.samples.size(), spoken_.set_language)) {
    transcript = std::move(*ahead);
  } else {
    auto heard = main().recognize_at(p.start, p.samples, false);
    if (!heard) return recovered(heard.error().message());
    transcript = std::move(*heard);
  }
  if (continues(p.start)) drop_cut_tail(transcript, previous_text_, streams_);
  if (cloud_took(transcript, p.samples, p.start, ready, decided.language)) return {};
  if (with_reverse() && p.origin == kUndecided && !p.from_reply) {
    if (auto parts = reply_parts(p, transcript)) {
      split_back_ = {std::move(parts->first), std::move(parts->second)};
      return {};
    }
  }
  bool would = false;
  if (judged_away(transcript, transcript.text(), decided, hearing, p.samples, p.start, ready, true,
                  would))
    return {};
  std::string text =
      second_reading(recognizers_, p.samples, transcript.text(), decided.language, !viewing());
  // An empty line still takes its place among the deferred ones, or waits for the check.
  auto keep_place = [&] {
    HeldLine empty;
    empty.audio = p.samples;
    empty.tokens = transcript.tokens;
    empty.language = decided.language;
    empty.ready = ready;
    empty.languages = {pack_.source, pack_.target};
    empty.start = p.start;
    empty.routing = decided.routing;
    if (would && reverse_) {
      defer_line(speech_, *reverse_, deferred_, std::move(empty), kDeferSure);
    } else if (check_loading() && check_ &&
               check::doubted_while_loading(check_->pack, awaited_->accelerator,
                                              transcript.tokens,
                                              static_cast<double>(p.samples.size()) / kRate)) {
      release_lines(speech_, held_.hold(std::move(empty)), clock_);
    }
  };
  if (viewing::noise(viewing(), pack_, false, transcript, text)) {
    speech_.noise();
    if (would && reverse_) keep_place();
    return {};
  }
  if (nothing_said(text, decided.language)) {
    speech_.discard();
    keep_place();
    return {};
  }
  if (config_.microphone && config_.microphone->lends &&
      config_.family_in_force() == core::Family::Whisper)
    main().set_context(decided.language, text);
  return line(std::move(transcript), std::move(text), std::move(decided), std::move(p.samples),
              p.start, ready, would);
}

std::expected<void, core::Error> Loop::line(asr::Transcript transcript, std::string text,
                                            spoken::Decided decided, std::vector<float> audio,
                                            std::uint64_t start, base::Instant ready, bool defer) {
  auto unsure = marks::unsure_words(transcript, transcript.tokens.size(), text);
  text = sentence_start(text, previous_ended_);
  previous_ended_ = ends_a_sentence(text);
  previous_text_ = text;
  previous_end_ = start + audio.size();
  if (spoken_.read_words(decided, text))
    speaker_languages_.heard(speech_.speaker, decided.language);
  auto [routing, languages] = spoken_.heard_as(decided, text);
  HeldLine held{std::move(text), std::move(unsure), std::move(audio), std::move(transcript.tokens),
                decided.language, ready, languages, start, routing};
  if (defer && reverse_) {
    defer_line(speech_, *reverse_, deferred_, std::move(held), kDeferSure);
    return {};
  }
  if (check_loading() && held.audio.size() >= kRate) {
    const bool claimed =
        check_active()
            ? check::identified_when_dropping(held.tokens, held.language, held.audio.size())
            : waits_for_check(check_, awaited_->accelerator, held.tokens, held.audio.size());
    if (claimed) {
      speech_.discard();
      release_lines(speech_, held_.hold(std::move(held)), clock_);
      return {};
    }
  }
  std::move(held).go_on(speech_);
  return {};
}

// ---- two-way: the other side's check ----

void Loop::set_up_two_way(core::OtherSide other) {
  if (config_.auto_other_language && !config_.same_language)
    automatic_ =
        spoken::third_packs({config_.pack.source, config_.pack.target}, config_.understood);
  check_ = core::check_for(config_);
  auto loading = check::loading_of(std::move(other));
  if (auto* ready = std::get_if<check::loading::Ready>(&loading)) {
    install(std::move(ready->reverse));
  } else if (auto* waiting = std::get_if<check::loading::Waiting>(&loading)) {
    awaited_.emplace(std::move(*waiting));
  } else if (auto* later = std::get_if<check::loading::Later>(&loading)) {
    later_ = later->accelerator;
  }
}

void Loop::install(std::unique_ptr<check::Reverse> reverse) {
  if (!reverse) return;
  reverse->attached();
  if (!reverse->turns) reverse->listen_for(automatic_);
  if (!recognizers_.hints.empty()) reverse->set_hints(recognizers_.hints);
  reverse_ = std::move(reverse);
  whisper_note_ = false;
}

void Loop::other_side_line(std::string_view language, std::span<const float> audio,
                           std::uint64_t start, base::Instant at, bool heard) {
  if (heard) speaker_languages_.heard(speech_.speaker, language);
  previous_end_ = start + audio.size();
  previous_text_.reset();
  heard_back(speech_, *reverse_, language, audio, start, at, previous_ended_);
}

void Loop::two_way_arrival() {
  if (later_) {
    bool start = !config_.microphone || !config_.microphone->on();
    if (!start) {
      if (config_.microphone->is_lent()) {
        not_lent_since_.reset();
      } else {
        if (!not_lent_since_) not_lent_since_ = clock_.now();
        start = clock_.now() - *not_lent_since_ >= std::chrono::seconds(30);
      }
    }
    if (start && env_.services && env_.services->reverse_load_apart) {
      const auto family = config_.family_in_force();
      auto other = env_.services->reverse_load_apart(core::ReverseStart{
          config_.reverse, core::check_for(config_),
          !config_.same_language &&
              (family == core::Family::Parakeet || family == core::Family::System),
          *later_, config_.warm.has_value(), context_.events, config_.microphone, std::nullopt,
          config_.accelerator});
      later_.reset();
      set_up_two_way(std::move(other));
    } else if (start) {
      later_.reset();
    }
  }

  std::vector<HeldLine> out;
  if (awaited_) {
    auto got = awaited_->receiver.try_recv();
    if (!got && got.error() == base::RecvFailure::Empty) {
      out = held_.take_waited(clock_.now());
    } else {
      awaited_.reset();
      std::unique_ptr<check::Reverse> arrived;
      if (got) arrived = std::move(*got);
      if (!arrived) {
        (void)held_sentences_.take(clock_.now());
        auto reversed = config_.pack.reverse();
        whisper_note_ = config_.reverse &&
                        config_.reverse->kind != core::ReverseSpeech::Kind::Off && reversed &&
                        core::for_language(reversed->source) == core::Family::Whisper;
      } else {
        install(std::move(arrived));
        auto sentences = held_sentences_.take(clock_.now());
        if (!viewing() && !lent()) {
          if (!sentences.empty()) speech_.discard();
          for (auto& sentence : sentences) {
            const auto language =
                sentence.wordless && reverse_->kind != check::CheckKind::IdentifyOnly
                    ? reverse_->hears_foreign(sentence.audio)
                    : reverse_->hears_garbled(sentence.audio);
            if (language)
              heard_back(speech_, *reverse_, *language, sentence.audio, sentence.id,
                         sentence.heard_at, previous_ended_);
          }
        }
      }
    }
  }
  if (!awaited_) {
    auto all = held_.take_all();
    out.insert(out.end(), std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()));
  }
  release_lines(speech_, std::move(out), clock_, with_reverse() ? reverse_.get() : nullptr, pack_,
                previous_ended_);
  if (reverse_)
    release_deferred(speech_, *reverse_, deferred_, false, pack_, clock_, previous_ended_);
}

void Loop::two_way_end() {
  if (reverse_) {
    if (!deferred_.empty())
      post(context_.to_translator, ToTranslator{core::to_translator::ListenEnd{}});
    release_deferred(speech_, *reverse_, deferred_, true, pack_, clock_, previous_ended_);
  }
  release_lines(speech_, held_.take_all(), clock_, with_reverse() ? reverse_.get() : nullptr, pack_,
                previous_ended_);
}

check::Hearing Loop::hearing_of(const Piece& p, spoken::Decided& decided) {
  auto hearing = check::Hearing::unknown();
  if (with_reverse()) {
    if (p.origin == kThisSide) {
      hearing = check::Hearing::no();
    } else if (p.origin == kOtherSide) {
      hearing = check::Hearing::other(reverse_->pack().source);
    } else {
      hearing = reverse_->hears_when(p.samples, clock_.now(), true);
      if (!p.from_reply) hearing = reverse_->hears_continued(hearing, p.start, p.samples);
    }
    if (hearing.kind != check::Hearing::Kind::Unknown) speech_.guessed = false;
  }
  if (hearing.kind == check::Hearing::Kind::Unknown) {
    (void)speaker_languages_.prefer(spoken_, decided, speech_.speaker);
    speech_.guessed = decided.guessed;
  }
  return hearing;
}

bool Loop::cloud_took(const asr::Transcript& transcript, std::span<const float> audio,
                      std::uint64_t start, base::Instant at, std::string_view language) {
  if (viewing() || lent()) {
    (void)cloud_named(main().heard_in(), language);
    return false;
  }
  auto named = cloud_named(reverse_.get(), check_, automatic_, main().heard_in(), language);
  if (!named) return false;
  previous_end_ = start + audio.size();
  previous_text_.reset();
  heard_from_cloud(speech_, reverse_.get(), deferred_, *named, transcript, audio, start, at,
                   previous_ended_);
  return true;
}

bool Loop::judged_away(const asr::Transcript& transcript, const std::string& text,
                       spoken::Decided& decided, const check::Hearing& heard,
                       std::span<const float> audio, std::uint64_t start, base::Instant at,
                       bool piece, bool& would, bool may_defer) {
  const auto& tokens = transcript.tokens;
  const std::uint64_t end = start + audio.size();
  would = false;
  if (with_reverse()) {
    auto hearing = heard;
    if (may_defer && beside())
      would = reverse_->would_identify(hearing, tokens, text, audio.size());
    if (!would) {
      if (auto language = reverse_->hears_doubted(hearing, tokens, text, audio)) {
        other_side_line(*language, audio, start, at, false);
        return true;
      }
      if (reverse_->drops_romanized(hearing, text)) {
        skip_piece(end);
        return true;
      }
      if (hearing.kind == check::Hearing::Kind::Unknown &&
          reverse_->plain_words(tokens, text, audio.size())) {
        spoken::keep_main_language(spoken_, decided, pack_.source);
        speech_.guessed = false;
      }
      if (reverse_->hears_neither(tokens, audio, {decided.language, pack_.source, pack_.target})) {
        skip_piece(end);
        return true;
      }
    }
    return false;
  }
  if (check_loading()) {
    if (!check_active() && piece) {
      auto [counted, low] = check::scored_words(tokens, -0.5f);
      const bool doubtful = check::unclear(tokens) || mostly_unsure(transcript) ||
                            (counted >= 3 && 3 * low >= counted);
      if (doubtful && held_sentences_.hold(audio, tokens, start, at)) {
        skip_piece(end);
        return true;
      }
    } else if (check_active() && drops_while_loading(tokens, decided.language, audio.size())) {
      skip_piece(end);
      return true;
    }
    return false;
  }
  if (!reverse_ && whisper_note_ && !viewing() && !lent() && piece) {
    auto [counted, low] = check::scored_words(tokens, -0.5f);
    if (mostly_unsure(transcript) || (counted >= 3 && 3 * low >= counted)) {
      skip_piece(end);
      return true;
    }
  }
  return false;
}

std::optional<std::pair<Piece, Piece>> Loop::reply_parts(const Piece& p, const asr::Transcript& t) {
  ListenerPauses pauses(*listener_);
  const UnitView view{p.samples, p.start};
  const float total = static_cast<float>(p.samples.size()) / kRate;
  std::optional<std::uint64_t> at;
  std::uint8_t head_origin = kUndecided, tail_origin = kUndecided;
  if (auto pause = turns::pause(view, pauses, true);
      pause && *pause > p.start &&
      check::partly_unclear(t.tokens, static_cast<float>(*pause - p.start) / kRate, total)) {
    if (beside()) {
      at = *pause;
    } else if (auto turn = reverse_->turn_doubted(reverse_turns_, view, pauses, true)) {
      at = turn->at;
      head_origin = check_language(turn->before) ? kOtherSide : kThisSide;
      tail_origin = check_language(turn->after) ? kOtherSide : kThisSide;
    }
  }
  if (!at && reverse_->kind != check::CheckKind::IdentifyOnly) {
    if (auto seconds = check::reply_cut(t.tokens, total))
      at = p.start +
           std::min<std::uint64_t>(static_cast<std::uint64_t>(*seconds * kRate), p.samples.size());
  }
  // A cut at either end would leave an empty part to handle again.
  if (!at || *at <= p.start || *at >= p.start + p.samples.size()) return std::nullopt;
  const auto head = static_cast<std::ptrdiff_t>(*at - p.start);
  Piece first{std::vector<float>(p.samples.begin(), p.samples.begin() + head),
              p.start,
              p.language,
              false,
              head_origin,
              true};
  Piece second{std::vector<float>(p.samples.begin() + head, p.samples.end()),
               *at,
               p.language,
               p.may_use_early,
               tail_origin,
               true};
  return std::pair{std::move(first), std::move(second)};
}

std::expected<void, core::Error> Loop::run() {
  LUMRA_TRY(built, env_.listener(), base::passed_on<core::Error>);
  listener_.emplace(std::move(*built));
  if (config_.turn_model) (void)listener_->enable_turns(*config_.turn_model);
  if (finishing()) return {};
  streams_ = main().streams();
  was_viewing_ = viewing();

  if (args_.hand_over && !paused()) {
    source_ = adopt(std::move(args_.hand_over->audio));
    backlog_ = std::move(args_.hand_over->held);
  } else if (args_.hand_over || paused()) {
    if (args_.hand_over && args_.hand_over->audio) args_.hand_over->audio->close();
    args_.hand_over.reset();
    if (paused()) {
      state(core::SessionState::paused());
      nap_while_paused();
    }
  }
  if (!source_ && !stopped() && !finishing()) {
    if (auto opened = open_source(); !opened) return opened;
  }

  set_up_two_way(std::move(args_.other_side));
  spoken_.understanding(config_.understood);
  if (config_.same_language) spoken_.into = spoken_.pair.source;
  spoken_.get_ready(main());
  reversed_exists_ = config_.both_ways && config_.pack.reverse().has_value();
  reverse_switching_ = reversed_exists_ && !config_.same_language && !config_.refine_on_device;
  same_source_switching_ =
      config_.listen_flag && !config_.same_language && !config_.refine_on_device;
  holding_pause_ = config_.input.kind == core::Input::Kind::Samples && !config_.input.paced &&
                   config_.check_flag;
  watch_sound_ = config_.input.kind == core::Input::Kind::Capture;
  if (!args_.hand_over && !source_) {
    // Stopped before anything was opened.
  }

  const std::uint32_t interval = std::max<std::uint32_t>(config_.partial_interval, 1) *
                                 (heat::current() >= 2 ? 2 : 1);
  const std::size_t limit =
      std::max<std::size_t>(kLeastBatch, interval) * (heat::current() >= 2 ? 2 : 1);

  while (!stopped() && source_) {
    const bool ending = finishing();
    bool pausing = false;
    if (paused() && !ending) {
      if (holding_pause_) {
        state(core::SessionState::paused());
        nap_while_paused();
        state(core::SessionState::listening("recording"));
        continue;
      }
      pausing = true;
    }
    spoken_.back = reversed_exists_ && spoken_.vote && viewing();
    take_pack();
    if (args_.hints) {
      if (auto list = hints::take(args_.hints)) {
        if (reverse_) reverse_->set_hints(*list);
        main().set_hints(*list);
        recognizers_.hints = *list;
      }
    }
    face_to_face();
    two_way_arrival();

    // Statuses; a stop waits behind the frames that came before it.
    if (held_stop_ && backlog_.empty()) {
      forward(*held_stop_);
      held_stop_.reset();
    }
    while (!held_stop_) {
      auto s = source_->status();
      if (!s) break;
      if (std::holds_alternative<status::Stopped>(*s) && !backlog_.empty()) {
        held_stop_ = std::move(s);
        break;
      }
      forward(*s);
    }

    const std::uint64_t dropped = source_->dropped_frames();
    if (dropped > dropped_told_ &&
        (!dropped_at_ || clock_.now() - *dropped_at_ >= std::chrono::seconds(10))) {
      notice(core::notice::AudioDropped{dropped - dropped_told_});
      dropped_told_ = dropped;
      dropped_at_ = clock_.now();
    }

    std::vector<core::Frame> batch;
    const bool from_backlog = !backlog_.empty();
    std::vector<std::uint32_t> tags;
    if (from_backlog) {
      const std::size_t n = (ending || pausing) ? backlog_.size() : std::min(limit, backlog_.size());
      for (std::size_t i = 0; i < n; ++i) {
        batch.push_back(std::move(backlog_.front()));
        backlog_.pop_front();
      }
    } else {
      auto got = source_->frames();
      if (got.ended) {
        if (ending) break;
        reset_for_source();
        state(core::SessionState::waiting("audio capture stopped; restarting it"));
        clock_.sleep_for(std::chrono::seconds(1));
        if (auto opened = open_source(); !opened) return opened;
        continue;
      }
      batch = std::move(got.frames);
      tags = source_->tags();
      if (first_read_ && !ending && !pausing && !batch.empty() && !(source_->fed() && !tags.empty())) {
        while (batch.size() > limit) {
          backlog_.push_front(std::move(batch.back()));
          batch.pop_back();
        }
      }
      if (!batch.empty()) first_read_ = false;
    }
    const base::Instant batch_at = clock_.now();
    const bool behind = !backlog_.empty();
    if (behind != behind_) {
      behind_ = behind;
      post(context_.to_translator, ToTranslator{core::to_translator::Behind{behind}});
    }
    own_output(batch, batch_at, behind);
    if (!behind) {
      for (const auto& f : batch) {
        meter(f);
        if (watch_sound_) no_sound(f);
      }
    }
    const bool separated = separate(batch, ending || pausing);
    if (!from_backlog) batch_mark_ = {batch_at, listener_->total() + 512 * batch.size(), true};
    if (pausing) {
      source_->close();
      state(core::SessionState::paused());
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!separated && i < tags.size() && tags[i] != 0) fed_speaker_ = tags[i];
      if (auto r = frame(batch[i]); !r) return r;
    }
    pushed_mark_ = {clock_.now(), listener_->total(), true};
    if (ending || pausing) {
      if (auto open = listener_->segmenter().take_open(); open && !open->samples.empty()) {
        if (auto r = unit(std::move(*open), true); !r) return r;
      }
    }
    if (ending) break;
    if (pausing) {
      listener_->reset();
      closing_.forget();
      speech_.discard();
      previous_text_.reset();
      carried_.reset();
      nap_while_paused();
      if (stopped() || finishing()) break;
      if (auto opened = open_source(); !opened) return opened;
      since_partial_ = 0;
      pushed_since_partial_ = 0;
      continue;
    }
    if (since_partial_ >= interval) {
      since_partial_ = 0;
      if (auto r = partial(); !r) return r;
    }
  }
  two_way_end();
  return {};
}

}  // namespace

std::expected<vad::Listener, Error> session_listener() {
  LUMRA_TRY(made,
            vad::Listener::create(vad::Thresholds{0.5f, 300, 100}, vad::kNormalCloseMs,
                                  vad::kLongestUnitMs),
            base::passed_on<Error>);
  return std::move(*made);
}

std::expected<void, core::Error> hear(core::HearArgs& args, HearEnv env) {
  if (!env.clock) env.clock = &base::real_clock();
  if (!env.open) {
    const base::Clock* clock = env.clock;
    env.open = [clock](const core::Input& input, std::uint8_t option) {
      return open(input, option, *clock);
    };
  }
  if (!env.listener) env.listener = session_listener;
  if (!env.separators) env.separators = separator_loader();
  if (!args.recognizers.main) return std::unexpected(core::Error("no recognizer to listen with"));
  Loop loop(args, std::move(env));
  return loop.run();
}

std::shared_ptr<const core::Services> with_listening(core::Services services) {
  auto cell = std::make_shared<std::weak_ptr<const core::Services>>();
  auto clock = services.clock ? services.clock : core::real_clock_ref();
  if (!services.hear) {
    services.hear = [cell, clock](core::HearArgs& args) {
      HearEnv env;
      env.clock = clock.get();
      env.services = cell->lock();
      return hear(args, std::move(env));
    };
  }
  if (!services.open_audio) {
    services.open_audio = [clock](const core::Input& input, std::uint8_t option) -> core::AudioBox {
      auto opened = open(input, option, *clock);
      if (!opened) return nullptr;
      return std::move(*opened);
    };
  }
  if (!services.system_hear) services.system_hear = system::service();
  if (!services.boost) services.boost = boost::service();
  auto current = [cell] { return cell->lock(); };
  if (!services.reverse_load_apart) services.reverse_load_apart = check::load_service(current);
  if (!services.reverse_prepare) services.reverse_prepare = check::prepare_service(current);
  auto done = core::complete(std::move(services));
  *cell = done;
  return done;
}

}  // namespace lumra::engine::listen
