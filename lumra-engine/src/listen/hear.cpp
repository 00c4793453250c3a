#include "lumra/engine/listen/hear.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <iterator>
#include <utility>
#include <vector>

#include "core/post.hpp"
#include "drafts.hpp"
#include "intake.hpp"
#include "loop_state.hpp"
#include "lumra/asr/whisper.hpp"
#include "lumra/engine/core/loading.hpp"
#include "lumra/engine/listen/boost.hpp"
#include "lumra/engine/listen/check_loading.hpp"
#include "lumra/engine/listen/hints.hpp"
#include "lumra/engine/listen/levels.hpp"
#include "lumra/engine/listen/separation.hpp"
#include "lumra/engine/listen/system.hpp"
#include "two_way.hpp"
#include "units.hpp"

namespace lumra::engine::listen {

namespace {

using core::post;
using core::ToTranslator;

constexpr std::size_t kLeastBatch = 63;
constexpr std::uint32_t kListenerRebuild = 100;
// A finish for a next session hears the speech in hand out for no longer than a unit may
// last, in sound read and in time (a capture that stalls).
constexpr std::uint64_t kHearOutSamples = std::uint64_t{vad::kLongestUnitMs} * 16;
constexpr std::chrono::milliseconds kHearOutTime{vad::kLongestUnitMs};

// The listening loop: batches from the intake go frame by frame to the listener; the
// drafts stage hears the open unit, the units stage turns closed ones into lines, and
// the other side's check takes its part of both.
class Loop {
 public:
  Loop(core::HearArgs& args, HearEnv env)
      : s_(args, std::move(env)),
        intake_(s_),
        two_way_(s_),
        units_(s_, two_way_),
        drafts_(s_, two_way_, units_) {}

  [[nodiscard]] std::expected<void, core::Error> run();

 private:
  // Opens the source unless the audio held while loading is handed over.
  [[nodiscard]] std::expected<void, core::Error> start();
  // What the controls changed since the last batch: the pack, the hints, the profile.
  void take_pack();
  void take_hints();
  void face_to_face();
  [[nodiscard]] std::expected<void, core::Error> frame(const core::Frame& frame);
  // A next session takes the capture over when this one finishes.
  bool handing_over() const;
  bool speech_open() const { return !s_.listener->speech().empty(); }
  bool heard_out_enough() const {
    return heard_out_ >= kHearOutSamples ||
           (heard_out_since_ && s_.clock.now() - *heard_out_since_ >= kHearOutTime);
  }
  // The batch frame by frame while the speech in hand is open and the bound not reached;
  // the frames after go back to the intake, for the next session.
  [[nodiscard]] std::expected<void, core::Error> hear_out(loop::Batch& batch);
  [[nodiscard]] std::expected<void, core::Error> flush_open();
  // What was heard becomes its line before the source goes (at the end of hearing out, or
  // when it stopped): what separation still holds (it came before any frames left over),
  // then the open unit, if any.
  [[nodiscard]] std::expected<void, core::Error> close_heard();
  void leave_capture();

  loop::LoopState s_;
  loop::Intake intake_;
  loop::TwoWay two_way_;
  loop::Units units_;
  loop::Drafts drafts_;
  bool reverse_switching_ = false;
  bool same_source_switching_ = false;
  bool reversed_exists_ = false;
  bool holding_pause_ = false;
  bool moved_to_cpu_ = false;
  std::uint32_t failures_ = 0;
  bool was_viewing_ = false;
  std::uint64_t heard_out_ = 0;  // samples read while hearing out
  std::optional<base::Instant> heard_out_since_;
};

void Loop::take_pack() {
  std::optional<core::PairPack> slot;
  {
    std::lock_guard lock(s_.context.pack->mutex);
    slot = std::move(s_.context.pack->pack);
    s_.context.pack->pack.reset();
  }
  if (!slot) return;
  s_.closing.forget();
  auto reverse = s_.pack.reverse();
  const bool as_reverse = reverse_switching_ && reverse && slot->name == reverse->name;
  const bool same_source = same_source_switching_ && slot->name != s_.pack.name &&
                           spoken::primary(slot->source) == spoken::primary(s_.pack.source);
  if (!as_reverse && !same_source) return;
  s_.pack = *slot;
  s_.spoken.switch_pack(s_.pack);
  post(s_.context.to_translator, ToTranslator{core::to_translator::Pack{
                                     std::make_unique<core::PairPack>(s_.pack), as_reverse}});
}

void Loop::take_hints() {
  if (!s_.args.hints) return;
  if (auto list = hints::take(s_.args.hints)) {
    if (two_way_.reverse) two_way_.reverse->set_hints(*list);
    s_.main().set_hints(*list);
    s_.recognizers.hints = *list;
  }
}

void Loop::face_to_face() {
  if (moved_to_cpu_) return;
  if (s_.config.same_language || !s_.config.gpu_layered()) return;
  if (!s_.env.services || !s_.env.services->runs_here(s_.config.server)) return;
  if (!s_.config.microphone || !s_.config.microphone->on()) return;
  if (!s_.recognizers.kept ||
      !std::holds_alternative<runtime::DirectMl>(s_.recognizers.kept->accelerator))
    return;
  moved_to_cpu_ = true;
  auto reloaded = asr::with_short_windows([&] {
    return core::Recognizers::load_whole(
        s_.config, *s_.env.services, runtime::Cpu{},
        s_.recognizers.fallback ? std::optional<core::Accelerator>(runtime::Cpu{}) : std::nullopt);
  });
  if (!reloaded) {
    std::cerr << "lumra-engine: recognition could not move to the CPU for face to face: "
              << reloaded.error().message() << "\n";
    return;
  }
  reloaded->hints = std::move(s_.recognizers.hints);
  if (reloaded->main) reloaded->main->set_hints(reloaded->hints);
  s_.recognizers = std::move(*reloaded);
  std::cerr << "lumra-engine: face to face beside translation in this process: recognition "
               "moved to the CPU\n";
  s_.notice(core::notice::RecognitionOn{runtime::Cpu{}});
  const auto speed = s_.main().speed();
  if (speed != asr::Speed::RealTime)
    s_.notice(core::notice::RecognitionSlow{speed == asr::Speed::TooSlow});
}

std::expected<void, core::Error> Loop::frame(const core::Frame& f) {
  const bool view = s_.viewing();
  if (view != was_viewing_) {
    s_.listener->segmenter().set_close_ms(s_.listener->normal_close_ms());
    s_.listener->use_turns(s_.listener->turns_in_use());
    was_viewing_ = view;
  }
  auto step = s_.listener->push(f);
  drafts_.pushed();
  if (!step) {
    if (failures_++ == 0) s_.notice(core::notice::RecognitionSkipped{step.error().message()});
    if (failures_ >= kListenerRebuild) {
      LUMRA_TRY(rebuilt, s_.env.listener(), base::passed_on<core::Error>);
      s_.listener.emplace(std::move(*rebuilt));
      s_.closing.forget();
      s_.speech.discard();
      failures_ = 0;
    }
    return {};
  }
  failures_ = 0;
  const std::uint64_t count = s_.listener->total();
  s_.levels.push(count, f);
  s_.main().feed(count - f.size(), f);
  if (s_.closing.heard(step->boundary)) {
    if (two_way_.reverse) two_way_.reverse->drop_prepared();
    if (!s_.config.same_language) s_.speech.prepare(std::nullopt);
  }
  if (!step->unit) {
    drafts_.early();
    return {};
  }
  return units_.unit(std::move(*step->unit), false);
}

bool Loop::handing_over() const {
  const auto& kept = s_.config.kept_capture;
  return kept && kept->wanted() && s_.config.input.device_capture();
}

std::expected<void, core::Error> Loop::hear_out(loop::Batch& batch) {
  for (std::size_t i = 0; i < batch.frames.size(); ++i) {
    if (!speech_open() || heard_out_enough()) {
      intake_.put_back({std::make_move_iterator(batch.frames.begin() + std::ptrdiff_t(i)),
                        std::make_move_iterator(batch.frames.end())});
      return {};
    }
    loop::Batch one;
    heard_out_ += batch.frames[i].size();
    one.frames.push_back(std::move(batch.frames[i]));
    one.from_backlog = batch.from_backlog;
    (void)intake_.treat(one, false);
    for (const auto& f : one.frames)
      if (auto r = frame(f); !r) return r;
  }
  return {};
}

std::expected<void, core::Error> Loop::flush_open() {
  if (auto open = s_.listener->segmenter().take_open(); open && !open->samples.empty())
    return units_.unit(std::move(*open), true);
  return {};
}

std::expected<void, core::Error> Loop::close_heard() {
  for (const auto& f : intake_.separated_tail())
    if (auto r = frame(f); !r) return r;
  return flush_open();
}

void Loop::leave_capture() {
  if (const auto& kept = s_.config.kept_capture; kept && intake_.has_source()) {
    auto audio = intake_.give_up();
    kept->keep(s_.config.input, s_.config.capture_option, audio);
    if (audio) audio->close();
  }
}

std::expected<void, core::Error> Loop::start() {
  auto& hand_over = s_.args.hand_over;
  if (hand_over && !s_.paused()) {
    intake_.adopt(std::move(*hand_over));
  } else if (hand_over || s_.paused()) {
    if (hand_over && hand_over->audio) hand_over->audio->close();
    hand_over.reset();
    if (s_.paused()) {
      s_.state(core::SessionState::paused());
      s_.nap_while_paused();
    }
  }
  if (!intake_.has_source() && !s_.stopped() && !s_.finishing()) return intake_.open();
  return {};
}

std::expected<void, core::Error> Loop::run() {
  LUMRA_TRY(built, s_.env.listener(), base::passed_on<core::Error>);
  s_.listener.emplace(std::move(*built));
  if (s_.config.turn_model) (void)s_.listener->enable_turns(*s_.config.turn_model);
  if (s_.finishing()) return {};
  s_.streams = s_.main().streams();
  was_viewing_ = s_.viewing();
  if (auto started = start(); !started) return started;

  const auto& config = s_.config;
  two_way_.set_up(std::move(s_.args.other_side));
  s_.spoken.understanding(config.understood);
  if (config.same_language) s_.spoken.into = s_.spoken.pair.source;
  s_.spoken.get_ready(s_.main());
  reversed_exists_ = config.both_ways && config.pack.reverse().has_value();
  reverse_switching_ = reversed_exists_ && !config.same_language && !config.refine_on_device;
  same_source_switching_ = config.listen_flag && !config.same_language && !config.refine_on_device;
  holding_pause_ =
      config.input.kind == core::Input::Kind::Samples && !config.input.paced && config.check_flag;

  const std::uint32_t interval =
      std::max<std::uint32_t>(config.partial_interval, 1) * (heat::current() >= 2 ? 2 : 1);
  const std::size_t limit =
      std::max<std::size_t>(kLeastBatch, interval) * (heat::current() >= 2 ? 2 : 1);

  while (!s_.stopped() && intake_.has_source()) {
    const bool finishing = s_.finishing();
    // A next session takes over on this input: the sentence being said goes on being heard
    // here to its own end, by the usual rules, so that it stays one line, and only the sound
    // after that end is left. An end or a pause meanwhile finishes at once, as before.
    const bool hearing_out = finishing && handing_over() && !s_.paused();
    if (hearing_out && !heard_out_since_) heard_out_since_ = s_.clock.now();
    if (hearing_out && (!speech_open() || heard_out_enough())) {
      if (auto r = close_heard(); !r) return r;
      leave_capture();
      break;
    }
    const bool ending = finishing && !hearing_out;
    bool pausing = false;
    if (s_.paused() && !finishing) {
      if (holding_pause_) {
        s_.state(core::SessionState::paused());
        s_.nap_while_paused();
        s_.state(core::SessionState::listening("recording"));
        continue;
      }
      pausing = true;
    }
    s_.spoken.back = reversed_exists_ && s_.spoken.vote && s_.viewing();
    take_pack();
    take_hints();
    face_to_face();
    two_way_.arrival();
    if (auto stop = intake_.statuses()) {
      // What was said up to the change is a line, unless the next source goes on with it.
      if (!stop->carries_on) {
        if (auto r = close_heard(); !r) return r;
      }
      intake_.stopped(*stop);
    }
    intake_.dropped();

    auto batch = intake_.read(limit, ending || pausing);
    if (batch.ended) {
      if (auto r = close_heard(); !r) return r;
      if (finishing) break;
      intake_.reset_for_source();
      s_.state(core::SessionState::waiting("audio capture stopped; restarting it"));
      s_.clock.sleep_for(std::chrono::seconds(1));
      if (auto opened = intake_.open(); !opened) return opened;
      continue;
    }
    if (hearing_out) {
      if (auto r = hear_out(batch); !r) return r;
      s_.pushed_mark = {s_.clock.now(), s_.listener->total(), true};
      if (auto r = drafts_.due(interval); !r) return r;
      continue;
    }
    const bool separated = intake_.treat(batch, ending || pausing);
    const bool resuming = pausing && intake_.resumable();
    if (pausing) {
      if (!resuming) intake_.close();
      s_.state(core::SessionState::paused());
    }
    for (std::size_t i = 0; i < batch.frames.size(); ++i) {
      if (!separated && i < batch.tags.size() && batch.tags[i] != 0) s_.fed_speaker = batch.tags[i];
      if (auto r = frame(batch.frames[i]); !r) return r;
    }
    s_.pushed_mark = {s_.clock.now(), s_.listener->total(), true};
    if (ending || pausing) {
      if (auto r = flush_open(); !r) return r;
    }
    if (ending) {
      leave_capture();
      break;
    }
    if (pausing) {
      if (!resuming) s_.listener->reset();
      s_.closing.forget();
      s_.speech.discard();
      s_.previous_text.reset();
      s_.carried.reset();
      s_.nap_while_paused();
      if (s_.stopped() || s_.finishing()) break;
      if (resuming) {
        intake_.resume();
      } else if (auto opened = intake_.open(); !opened) {
        return opened;
      }
      drafts_.restart();
      continue;
    }
    if (auto r = drafts_.due(interval); !r) return r;
  }
  two_way_.end();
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
