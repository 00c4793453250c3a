#include "lumra/engine/core/loading.hpp"
#include "lumra/base/error.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "gone.hpp"
#include "lumra/asr/whisper.hpp"
#include "lumra/asr/written_in.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/core/recovery.hpp"
#include "lumra/engine/core/room.hpp"
#include "post.hpp"

namespace lumra::engine::core {

namespace {

constexpr auto kPoolWait = std::chrono::seconds(45);
constexpr auto kPoll = std::chrono::milliseconds(50);

void send(const EventSender& events, Notice notice) {
  post(events, notice_event(std::move(notice)));
}

void tell_speed(const EventSender& events, asr::Speed speed) {
  if (speed != asr::Speed::RealTime) {
    send(events, notice::RecognitionSlow{speed == asr::Speed::TooSlow});
  }
}

kept::Key pool_key(const EngineConfig& config) {
  return kept::Key{config.model_dir, config.spoken(), config.accelerator, std::nullopt};
}

void diag(std::string_view line) {
  std::fprintf(stderr, "lumra-engine: %.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace

std::mutex& recognizer_loads() {
  static std::mutex loads;
  return loads;
}

void Told::tell(const EventSender& events, const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    if (std::ranges::find(told_, text) != told_.end()) return;
    told_.push_back(text);
  }
  post(events, state_event(SessionState::loading(text)));
}

bool loads_apart(const EngineConfig& config) {
  if (std::holds_alternative<runtime::Cuda>(config.accelerator)) return !config.gpu_layered();
  return true;
}

std::optional<EngineConfig> standby(const EngineConfig& config) {
  if (config.family_in_force() != Family::Nemotron || !config.standby_model) return std::nullopt;
  EngineConfig replacement = config;
  replacement.model_dir = *config.standby_model;
  replacement.family = Family::Whisper;
  replacement.standby_model.reset();
  return replacement;
}

std::optional<std::pair<Family, std::filesystem::path>> fallback_for(const EngineConfig& config) {
  if (asr::primary_subtag(config.spoken()) == "en") {
    if (config.fallback_model) return std::pair{Family::Parakeet, *config.fallback_model};
    return std::nullopt;
  }
  if (config.whisper_model && asr::checks_language(config.spoken())) {
    return std::pair{Family::Whisper, *config.whisper_model};
  }
  return std::nullopt;
}

std::expected<std::pair<RecognizerBox, Accelerator>, Error> load_recognizer(
    const Services& services, Family family, const std::filesystem::path& folder,
    const std::string& language, const Accelerator& accelerator, const EventSender& events) {
  auto list = runtime::fallbacks(accelerator);
  LUMRA_TRY(loaded, asr::with_short_windows([&] {
              return load_first(*services.families, family, folder, language, list);
            }),
            recognition_error);
  if (loaded->first_failure) {
    send(events, notice::AcceleratorUnavailable{accelerator, loaded->accelerator,
                                                is_cpu(loaded->accelerator),
                                                loaded->first_failure->message()});
  }
  return std::pair{std::move(loaded->recognizer), loaded->accelerator};
}

RecognizerBox offer_whisper(const EngineConfig& config, RecognizerBox recognizer,
                            const Accelerator& accelerator) {
  if (!config.pooled()) return recognizer;
  auto key = kept::Key{config.model_dir, config.spoken(), accelerator, std::nullopt};
  return config.microphone->pool().offer(key, std::move(recognizer));
}

namespace {

LoadedSet lent_set(const EngineConfig& config, RecognizerBox handle, const EventSender& events) {
  send(events, notice::RecognitionOn{config.accelerator});
  tell_speed(events, handle->speed());
  Recognizers set;
  set.main = config.microphone->lend(std::move(handle));
  return LoadedSet{std::move(set), config.accelerator};
}

}  // namespace

std::expected<LoadedSet, Error> load_recognizers(const EngineConfig& config,
                                                 const Services& services,
                                                 const EventSender& events,
                                                 const std::optional<Warm>& keeper) {
  const Family family = config.family_in_force();
  const auto key = warm::Key::of(config);
  const bool pooled = config.pooled();
  const bool runs_here = services.runs_here && services.runs_here(config.server);

  if (keeper && !pooled) {
    if (auto taken = keeper->take(key)) {
      bool spoils = config.translates() && config.gpu_layered() &&
                    std::holds_alternative<runtime::DirectMl>(taken->accelerator) &&
                    config.face_to_face() && runs_here;
      if (!spoils) {
        if (taken->notice) send(events, *taken->notice);
        send(events, notice::RecognitionOn{taken->accelerator});
        tell_speed(events, taken->main.second->speed());
        Recognizers set;
        set.kept = KeptAs{taken->main.first,
                          taken->fallback ? std::optional(taken->fallback->first) : std::nullopt,
                          taken->accelerator, taken->notice};
        set.main = std::move(taken->main.second);
        if (taken->fallback) set.fallback = std::move(taken->fallback->second);
        set.parakeet = family == Family::Parakeet;
        return LoadedSet{std::move(set), taken->accelerator};
      }
    }
  }

  std::optional<one_whisper::Loading> claim;
  if (pooled) {
    auto answer = config.microphone->pool().take_or_load(pool_key(config), kPoolWait);
    if (auto* taken = std::get_if<one_whisper::Taken>(&answer)) {
      if (taken->handle->speed() == asr::Speed::RealTime) {
        return lent_set(config, std::move(taken->handle), events);
      }
    } else {
      auto& load = std::get<one_whisper::Load>(answer);
      if (load.claim) {
        claim.emplace(std::move(*load.claim));
        if (runtime::is_gpu(config.accelerator)) {
          if (auto found = services.reverse->take_exact(pool_key(config))) {
            if ((*found)->speed() == asr::Speed::RealTime) {
              auto offered = offer_whisper(config, std::move(*found), config.accelerator);
              claim.reset();
              return lent_set(config, std::move(offered), events);
            }
          }
        }
      }
    }
  }

  services.reverse->release_gpu();
  if (!is_cpu(config.accelerator)) diag(memory_line(config, services));

  Accelerator main_on = config.accelerator;
  bool keepable = !pooled;
  bool cpu_only = false;
  if (config.translates() && config.gpu_layered() && runs_here &&
      std::holds_alternative<runtime::DirectMl>(config.accelerator) && config.face_to_face()) {
    diag("face to face beside translation in this process: recognition loads on the CPU");
    main_on = runtime::Cpu{};
    keepable = false;
    cpu_only = true;
    claim.reset();
  }
  LUMRA_TRY(main,
            load_recognizer(services, family, config.model_dir, config.spoken(), main_on, events));
  auto [recognizer, used] = std::move(*main);
  send(events, notice::RecognitionOn{used});
  tell_speed(events, recognizer->speed());
  recognizer = offer_whisper(config, std::move(recognizer), used);
  claim.reset();

  Recognizers set;
  std::optional<warm::Key> fallback_key;
  if (family == Family::Parakeet && is_cpu(config.accelerator) && !cpu_only) {
    if (auto fallback = fallback_for(config)) {
      auto [fallback_family, folder] = *fallback;
      fallback_key = warm::Key{folder, config.spoken(), config.accelerator, fallback_family};
      if (fallback_family == Family::Parakeet && is_cpu(used) &&
          services.families->parakeet_has_int8(folder)) {
        LUMRA_TRY(int8, services.families->load_parakeet_int8(folder, runtime::Cpu{}),
                  recognition_error);
        set.fallback = std::move(*int8);
      } else {
        LUMRA_TRY(other, load_recognizer(services, fallback_family, folder, config.spoken(), used,
                                         events));
        set.fallback = std::move(other->first);
      }
    }
  }
  if (config.microphone && family == Family::Whisper) {
    recognizer = config.microphone->lend(std::move(recognizer));
  }
  set.main = std::move(recognizer);
  set.parakeet = family == Family::Parakeet;
  if (keepable) set.kept = KeptAs{key, fallback_key, used, std::nullopt};
  return LoadedSet{std::move(set), used};
}

std::expected<LoadedMain, Error> load_main_recognizers(const EngineConfig& config,
                                                       const Services& services,
                                                       const EventSender& events) {
  if (config.family_in_force() == Family::Whisper) services.reverse->release();
  auto loaded = load_recognizers(config, services, events, config.warm);
  if (loaded) return LoadedMain{std::move(loaded->recognizers), loaded->accelerator, std::nullopt};
  auto replacement = standby(config);
  if (!replacement) return std::unexpected(loaded.error());
  send(events, notice::RecognizerReplaced{loaded.error().message()});
  services.reverse->release();
  LUMRA_TRY(again, load_recognizers(*replacement, services, events, replacement->warm));
  return LoadedMain{std::move(again->recognizers), again->accelerator, std::move(replacement)};
}

std::expected<Recognizers, Error> Recognizers::load_whole(
    const EngineConfig& config, const Services& services, const Accelerator& accelerator,
    std::optional<Accelerator> fallback_accelerator) {
  const Family family = config.family_in_force();
  LUMRA_TRY(main, services.families->load(family, config.model_dir, config.spoken(), accelerator),
            recognition_error);
  Recognizers set;
  set.main = std::move(*main);
  if (config.microphone && family == Family::Whisper) {
    set.main = config.microphone->lend(std::move(set.main));
  }
  if (family == Family::Parakeet && fallback_accelerator) {
    if (auto fallback = fallback_for(config)) {
      auto [fallback_family, folder] = *fallback;
      LUMRA_TRY(loaded,
                fallback_family == Family::Parakeet && is_cpu(*fallback_accelerator) &&
                        services.families->parakeet_has_int8(folder)
                    ? services.families->load_parakeet_int8(folder, runtime::Cpu{})
                    : services.families->load(fallback_family, folder, config.spoken(),
                                              *fallback_accelerator),
                recognition_error);
      set.fallback = std::move(*loaded);
    }
  }
  set.parakeet = family == Family::Parakeet;
  return set;
}

std::optional<warm::Kept> Recognizers::into_kept() && {
  if (!kept || !main) return std::nullopt;
  warm::Kept out{{kept->main, std::move(main)}, std::nullopt, kept->notice, kept->accelerator};
  if (kept->fallback && fallback) out.fallback.emplace(*kept->fallback, std::move(fallback));
  return out;
}

namespace {

using MainResult = std::expected<LoadedMain, Error>;

struct Work {
  EngineConfig config;
  EventSender events;
  std::optional<Warm> keeper;
  std::uint64_t generation = 0;
};
struct WorkSlot {
  std::mutex mutex;
  std::optional<Work> work;
};

void load_beside(const std::shared_ptr<WorkSlot>& slot,
                 const std::shared_ptr<const Services>& services, base::Sender<MainResult> result) {
  std::optional<Work> work;
  {
    std::lock_guard lock(slot->mutex);
    work = std::exchange(slot->work, std::nullopt);
  }
  if (!work) return;
  std::lock_guard loads(recognizer_loads());
  auto loaded = load_main_recognizers(work->config, *services, work->events);
  auto keeper = std::move(work->keeper);
  auto generation = work->generation;
  work.reset();
  auto sent = result.send(std::move(loaded));
  if (sent || !keeper) return;
  auto& back = sent.error().value;
  if (!back) return;
  if (auto kept = std::move(back->recognizers).into_kept()) {
    keeper->give_back_if(generation, std::move(*kept));
    if (!keeper->in_use()) keeper->keep_now();
  }
}

}  // namespace

LoadResult load(const EngineConfig& session, const std::shared_ptr<const Services>& shared,
                const EventSender& events, const TranslatorSender& to_translator, const Flag& stop,
                Told& told, std::optional<ExpectedWhisper> expected) {
  const Services& services = *shared;
  const auto& start_translator = services.load_translator;
  auto give_back = [&](Recognizers set, const EngineConfig& config) {
    if (!config.warm) return;
    if (auto kept = std::move(set).into_kept()) config.warm->give_back(std::move(*kept));
  };
  MainResult result = std::unexpected(Error(""));

  if (session.same_language || session.outside_translator) {
    told.tell(events, "speech recognition");
    std::lock_guard loads(recognizer_loads());
    result = load_main_recognizers(session, services, events);
  } else {
    if (session.warm) {
      session.warm->drop_other_server(session.server);
      if (!session.warm->has_server(session.server)) services.reverse->release_gpu();
    }
    auto go = [&]() -> std::optional<LoadResult> {
      if (!start_translator) return std::nullopt;
      TranslatorGo answer = start_translator(session, to_translator, events, stop);
      if (answer.kind == TranslatorGo::Kind::Failed)
        return load_result::Failed{Error(answer.error)};
      if (answer.kind == TranslatorGo::Kind::Refused) return load_result::Stopped{};
      return std::nullopt;
    };
    if (loads_apart(session)) {
      told.tell(events, "translation model");
      told.tell(events, "speech recognition");
      auto slot = std::make_shared<WorkSlot>();
      slot->work =
          Work{session, events, session.warm, session.warm ? session.warm->generation() : 0};
      auto [sender, receiver] = base::bounded<MainResult>(0);
      // The load holds its services without their crew of loads: a load that outlives its
      // session would otherwise end as the last owner of the crew it runs in, and nobody
      // would join it. The crew's owners join it when the last of them goes.
      auto apart = std::make_shared<Services>(services);
      apart->loads.reset();
      const bool started =
          services.loads
              ->start("lumra-recognizers", "recognition",
                      [slot, apart = std::shared_ptr<const Services>(std::move(apart)),
                       sender](std::stop_token) mutable {
                        load_beside(slot, apart, std::move(sender));
                      })
              .has_value();
      std::optional<base::Receiver<MainResult>> waiting;
      if (started) {
        waiting.emplace(std::move(receiver));
      } else {
        auto [local_sender, local_receiver] = base::bounded<MainResult>(1);
        load_beside(slot, shared, std::move(local_sender));
        waiting.emplace(std::move(local_receiver));
      }
      sender = base::Sender<MainResult>();
      if (auto refused = go()) return std::move(*refused);
      std::optional<MainResult> got;
      while (!stop->load()) {
        auto next = waiting->recv_timeout(kPoll, *services.clock);
        if (next) {
          got = std::move(*next);
          break;
        }
        if (gone(next.error())) break;
      }
      if (!got) {
        if (stop->load()) return load_result::Stopped{};
        return load_result::Failed{Error("loading speech recognition panicked")};
      }
      result = std::move(*got);
    } else {
      told.tell(events, "translation model");
      if (auto refused = go()) return std::move(*refused);
      told.tell(events, "speech recognition");
      std::lock_guard loads(recognizer_loads());
      result = load_main_recognizers(session, services, events);
    }
  }

  if (!result) return load_result::Failed{result.error()};
  auto replacement = std::move(result->replacement);
  const EngineConfig& config = replacement ? *replacement : session;
  Accelerator check_on = result->accelerator;
  if (is_cpu(check_on) && config.translates() && config.gpu_layered() &&
      !is_cpu(config.accelerator) && !config.face_to_face()) {
    check_on = config.accelerator;
  }
  if (stop->load()) {
    give_back(std::move(result->recognizers), config);
    return load_result::Stopped{};
  }
  OtherSide other{OtherSide::Kind::None, check_on, nullptr};
  if (config.reverse && config.reverse->kind == ReverseSpeech::Kind::Model && config.microphone &&
      config.microphone->on()) {
    other.kind = OtherSide::Kind::Later;
  } else if (services.reverse_load_apart) {
    auto family = config.family_in_force();
    other = services.reverse_load_apart(ReverseStart{
        config.reverse, check_for(config),
        !config.same_language && (family == Family::Parakeet || family == Family::System), check_on,
        config.warm.has_value(), events, config.microphone, std::move(expected),
        config.accelerator});
    if (stop->load()) {
      give_back(std::move(result->recognizers), config);
      return load_result::Stopped{};
    }
  }
  return load_result::Loaded{std::move(result->recognizers), std::move(other),
                             std::move(replacement)};
}

}  // namespace lumra::engine::core
