#include "lumra/speech/neural.hpp"

#include "lumra/base/error.hpp"
#include "lumra/speech/korean.hpp"

namespace lumra::speech {

std::optional<std::string> NeuralVoices::stock_language(std::string_view) const {
  return std::nullopt;
}

bool NeuralVoices::installed(const Path&, std::string_view) const { return false; }

std::vector<std::string> NeuralVoices::installed_voices(const Path&, std::string_view) const {
  return {};
}

std::string NeuralVoices::display_name(std::string_view id) const { return std::string(id); }

std::expected<std::unique_ptr<StockVoice>, Error> NeuralVoices::load_stock(
    const Path&, std::string_view code, bool, const std::optional<std::string>&) {
  return std::unexpected(Error::no_voice(std::string(code)));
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
