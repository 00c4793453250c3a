#include "lumra/speech/renderer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "lumra/base/diag.hpp"

namespace lumra::speech {
namespace {

constexpr std::uint32_t kNeuralRate = 24000;
// Seconds of work per 80 ms frame above which the Korean voice falls behind speech.
constexpr double kKeepsPace = 0.1;

void note(std::string_view message) { base::diag("lumra-speech", message); }

// A NUL would end the text for a voice that takes a C string (eSpeak NG read nothing after
// it); between words it is a gap, so it reads as a space.
std::string for_voices(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}

}  // namespace

Renderer::Renderer(const WhisperConfig& config, VoiceSources sources)
    : sources_(std::move(sources)),
      folder_(config.voice_model_dir),
      rate_(config.rate),
      prefer_full_(config.prefer_full) {
  for (const auto& [language, id] : config.voices) voices_[primary_subtag(language)] = id;
}

std::optional<std::string> Renderer::wanted(std::string_view tag,
                                            const std::optional<std::string>& voice) const {
  if (voice) return voice;
  if (auto it = voices_.find(primary_subtag(tag)); it != voices_.end()) return it->second;
  return std::nullopt;
}

bool Renderer::korean_chosen(std::string_view tag, const std::optional<std::string>& voice) const {
  const auto id = wanted(tag, voice);
  return !id || *id == kKoreanVoice;
}

KoreanVoice* Renderer::korean_voice(std::string_view tag) {
  if (!is_korean(tag) || !folder_) return nullptr;
  if (!sources_.neural->korean_installed(*folder_) || !sources_.neural->korean_runs_in(*folder_))
    return nullptr;
  if (korean_tried_) return korean_.get();
  korean_tried_ = true;
  auto loaded = sources_.neural->load_korean(*folder_);
  if (!loaded) {
    note("the Korean voice does not load: " + loaded.error().message());
    return nullptr;
  }
  const double pace = (*loaded)->pace();
  if (std::isnan(pace) || pace > kKeepsPace) {
    note(
        fmt::format("the Korean voice is slower than speech on {} ({:.2f} s a frame); the "
                    "system's voice reads Korean",
                    (*loaded)->accelerator(), pace));
    return nullptr;
  }
  korean_ = std::move(*loaded);
  return korean_.get();
}

bool Renderer::speaks(std::string_view tag) {
  const bool korean_failed = is_korean(tag) && korean_tried_ && !korean_;
  if (folder_ && !korean_failed && sources_.neural->installed(*folder_, tag)) return true;
  return !sources_.system->voices(tag).empty();
}

std::expected<Speech, Error> Renderer::render(std::string_view text, std::string_view tag) {
  return render_as(text, tag, std::nullopt);
}

std::expected<Speech, Error> Renderer::render_as(std::string_view text, std::string_view tag,
                                                 const std::optional<std::string>& voice) {
  return whole(for_voices(text), tag, voice);
}

std::expected<Speech, Error> Renderer::whole(std::string_view text, std::string_view tag,
                                             const std::optional<std::string>& voice) {
  if (korean_chosen(tag, voice)) {
    if (KoreanVoice* korean = korean_voice(tag)) {
      Speech all{{}, kNeuralRate};
      auto spoken = korean->speak_paced(text, [&](Speech piece) {
        all.samples.insert(all.samples.end(), piece.samples.begin(), piece.samples.end());
      });
      if (spoken) return all;
    }
  }
  const auto id = wanted(tag, voice);
  std::optional<std::string> system_name;
  if (id && id->size() >= kSystemPrefix.size() && id->starts_with(kSystemPrefix)) {
    system_name = id->substr(kSystemPrefix.size());
  } else if (folder_) {
    const auto code = sources_.neural->stock_language(tag);
    if (code && sources_.neural->installed(*folder_, *code)) {
      auto [entry, added] = stock_.try_emplace(*code);
      if (added) {
        auto loaded = sources_.neural->load_stock(*folder_, *code, prefer_full_, id);
        if (loaded) entry->second = std::move(*loaded);
      }
      if (StockVoice* stock = entry->second.get()) {
        if (stock->use_voice(id)) {
          if (auto spoken = stock->synthesize(text, rate_)) return spoken;
        }
        return sources_.system->synthesize(text, tag, std::nullopt, rate_);
      }
    }
  }
  return sources_.system->synthesize(text, tag, system_name, rate_);
}

std::expected<void, Error> Renderer::render_each(std::string_view text, std::string_view tag,
                                                 const std::optional<std::string>& voice,
                                                 const SpeechSink& on_speech) {
  const std::string said = for_voices(text);
  if (korean_chosen(tag, voice)) {
    if (KoreanVoice* korean = korean_voice(tag)) {
      bool handed = false;
      auto paced = korean->speak_paced(said, [&](Speech piece) {
        handed = true;
        on_speech(std::move(piece));
      });
      if (paced) return {};
      if (handed) return std::unexpected(std::move(paced).error());
    }
  }
  LUMRA_TRY(speech, whole(said, tag, voice));
  on_speech(std::move(*speech));
  return {};
}

}  // namespace lumra::speech
