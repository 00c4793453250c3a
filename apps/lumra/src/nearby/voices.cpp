#include "nearby/voices.hpp"

#include "lumra/speech/renderer.hpp"
#include "settings/configs.hpp"

namespace lumra::nearby {
namespace {

class ReadingVoices final : public Renderer {
 public:
  ReadingVoices(const settings::WhisperConfig& config, speech::VoiceSources sources)
      : renderer_(settings::speech_config(config), std::move(sources)) {}

  bool speaks(std::string_view lang) const override { return renderer_.speaks(lang); }

  std::expected<std::optional<Speech>, std::string> render(std::string_view text,
                                                           std::string_view lang) override {
    auto speech = renderer_.render(text, lang);
    if (!speech) {
      if (speech.error().kind() == speech::Error::Kind::NoVoice) return std::nullopt;
      return std::unexpected(speech.error().message());
    }
    return Speech{std::move(speech->samples), speech->rate};
  }

 private:
  // Loads voices on first use, so even the question of who speaks changes it.
  mutable speech::Renderer renderer_;
};

}  // namespace

RendererMaker reading_voices(speech::VoiceSources sources) {
  return [sources = std::move(sources)](const settings::WhisperConfig& config) {
    return std::make_unique<ReadingVoices>(config, sources);
  };
}

}  // namespace lumra::nearby
