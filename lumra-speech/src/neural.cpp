#include "lumra/speech/neural.hpp"

#include "lumra/base/error.hpp"
#include "lumra/speech/bundled.hpp"
#include "lumra/speech/korean.hpp"

namespace lumra::speech {

std::optional<std::string> NeuralVoices::stock_language(std::string_view tag) const {
  const bundled::VoiceLanguage* entry = bundled::language(tag);
  if (!entry) return std::nullopt;
  return std::string(entry->code);
}

bool NeuralVoices::installed(const Path& folder, std::string_view tag) const {
  if (is_korean(tag)) return korean_runs_in(folder) && korean_installed(folder);
  return bundled::installed(folder, tag);
}

std::vector<std::string> NeuralVoices::installed_voices(const Path& folder,
                                                        std::string_view tag) const {
  if (is_korean(tag)) {
    if (!installed(folder, tag)) return {};
    return {std::string(bundled::kKoreanVoice)};
  }
  return bundled::installed_voices(folder, tag);
}

std::string NeuralVoices::display_name(std::string_view id) const {
  return bundled::display_name(id);
}

std::expected<std::unique_ptr<StockVoice>, Error> NeuralVoices::load_stock(
    const Path& folder, std::string_view code, bool prefer_full,
    const std::optional<std::string>& wanted) {
  auto voice = bundled::BundledVoice::load_voice(folder, code, prefer_full, wanted);
  if (!voice) return std::unexpected(std::move(voice.error()));
  return std::make_unique<bundled::BundledVoice>(std::move(*voice));
}

bool NeuralVoices::korean_installed(const Path& folder) const { return korean::installed(folder); }

bool NeuralVoices::korean_runs_in(const Path& folder) const { return korean::runs_in(folder); }

std::expected<std::unique_ptr<KoreanVoice>, Error> NeuralVoices::load_korean(const Path& folder) {
  LUMRA_TRY(voice, korean::Voice::load(folder));
  return std::unique_ptr<KoreanVoice>(std::move(*voice));
}

std::shared_ptr<NeuralVoices> neural_voices() {
  static const auto voices = std::make_shared<NeuralVoices>();
  return voices;
}

}  // namespace lumra::speech
