#include "lumra/engine/core/recovery.hpp"
#include "lumra/base/error.hpp"

#include <array>

#include "lumra/asr/whisper.hpp"
#include "lumra/engine/core/engine.hpp"
#include "post.hpp"

namespace lumra::engine::core {

namespace {

void send(const EventSender& events, Notice notice) {
  post(events, notice_event(std::move(notice)));
}

void give_hints(Recognizers& set, std::vector<std::string> hints) {
  set.main->set_hints(hints);
  set.hints = std::move(hints);
}

std::vector<PairPack> third_packs(const EngineConfig& config) {
  std::vector<std::string> taken = {asr::primary_subtag(config.pack.source),
                                    asr::primary_subtag(config.pack.target)};
  for (const auto& language : config.understood) taken.push_back(asr::primary_subtag(language));
  std::vector<PairPack> packs;
  for (std::string_view language : {"en", "ko", "es", "zh", "ja"}) {
    if (std::ranges::find(taken, language) != taken.end()) continue;
    if (auto found = pack(std::string(language) + "-" + config.pack.target))
      packs.push_back(*found);
  }
  return packs;
}

}  // namespace

std::expected<void, Error> Recovery::handle(const std::string& error, Recognizers& recognizers,
                                            const EngineConfig& config, const Services& services,
                                            const EventSender& events) {
  ++failures;
  if (failures == 1) {
    send(events, notice::RecognitionSkipped{error});
    return {};
  }
  if (failures == 2) return {};
  if (reloads == 2) return std::unexpected(Error(error));
  ++reloads;
  failures = 0;
  auto hints = std::exchange(recognizers.hints, {});

  if (!standby) {
    if (auto replacement = core::standby(config)) {
      recognizers.main = std::make_unique<Stopped>();
      recognizers.fallback.reset();
      send(events, notice::RecognizerReplaced{error});
      services.reverse->release();
      LUMRA_TRY(loaded, load_recognizers(*replacement, services, events, replacement->warm));
      recognizers = std::move(loaded->recognizers);
      give_hints(recognizers, std::move(hints));
      standby = std::move(replacement);
      return {};
    }
  }

  const EngineConfig& in_force = standby ? *standby : config;
  LUMRA_TRY(loaded, asr::with_short_windows([&] {
              return Recognizers::load_whole(in_force, services, runtime::Cpu{},
                                             runtime::Accelerator(runtime::Cpu{}));
            }));
  recognizers = std::move(*loaded);
  give_hints(recognizers, std::move(hints));
  send(events, notice::RecognitionReloaded{error});
  send(events, notice::RecognitionOn{runtime::Cpu{}});
  auto speed = recognizers.main->speed();
  if (speed != asr::Speed::RealTime)
    send(events, notice::RecognitionSlow{speed == asr::Speed::TooSlow});
  return {};
}

std::optional<CheckPair> check_for(const EngineConfig& config) {
  std::vector<PairPack> thirds;
  if (config.auto_other_language && !config.same_language) thirds = third_packs(config);
  auto reverse = config.pack.reverse();
  bool forced = config.reverse && config.reverse->kind == ReverseSpeech::Kind::Turns;
  if (reverse && (forced || for_language(reverse->source) == Family::Whisper)) {
    return CheckPair{*reverse, true, false};
  }
  if (!reverse && forced) return std::nullopt;
  for (const auto& third : thirds) {
    if (for_language(third.source) == Family::Whisper) return CheckPair{third, false, false};
  }
  if (config.auto_other_language || forced) return std::nullopt;
  if (config.same_language) return std::nullopt;
  for (const auto& third : third_packs(config)) {
    if (for_language(third.source) == Family::Whisper) return CheckPair{third, false, true};
  }
  return std::nullopt;
}

}  // namespace lumra::engine::core
