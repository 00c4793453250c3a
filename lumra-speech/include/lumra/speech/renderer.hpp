#pragma once

// Text to audio with the voice the configuration, the cast or the caller asks for,
// falling back from kind to kind so that something reads whenever anything can: the
// Korean voice (Korean text, when it is the chosen voice and keeps pace), then the stock
// voice of the text's language (unless a system voice is chosen), then a system voice.
// Voices load on the first text that needs them and stay loaded; a voice that failed to
// load is not tried again. A NUL in a text reads as a space, whatever the voice.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/speech/neural.hpp"
#include "lumra/speech/speech.hpp"
#include "lumra/speech/voices.hpp"
#include "lumra/speech/whisper.hpp"

namespace lumra::speech {

// The id of the Korean voice.
inline constexpr std::string_view kKoreanVoice = "kf_sohee";

// Owned by one thread.
class Renderer {
 public:
  // Copies what it needs of the configuration; loads nothing.
  explicit Renderer(const WhisperConfig& config, VoiceSources sources = {});

  // A voice here reads the tag.
  bool speaks(std::string_view tag);
  [[nodiscard]] std::expected<Speech, Error> render(std::string_view text, std::string_view tag);
  // All of the text in one piece; `voice` is a voice id, none for the tag's chosen one.
  [[nodiscard]] std::expected<Speech, Error> render_as(std::string_view text, std::string_view tag,
                                                       const std::optional<std::string>& voice);
  // Hands the audio to `on_speech` piece by piece where the voice allows it (the Korean
  // voice), else in one piece. An error after some audio is answered too.
  [[nodiscard]] std::expected<void, Error> render_each(std::string_view text, std::string_view tag,
                                                       const std::optional<std::string>& voice,
                                                       const SpeechSink& on_speech);
  // The Korean voice is the one wanted (none chosen, or it by name).
  bool korean_chosen(std::string_view tag, const std::optional<std::string>& voice) const;
  // The loaded Korean voice for a Korean tag, loading it on first use; nothing when it
  // is not installed, does not load or is slower than speech.
  KoreanVoice* korean_voice(std::string_view tag);

 private:
  std::optional<std::string> wanted(std::string_view tag,
                                    const std::optional<std::string>& voice) const;
  // `render_as` of a text already made fit for every voice.
  [[nodiscard]] std::expected<Speech, Error> whole(std::string_view text, std::string_view tag,
                                                   const std::optional<std::string>& voice);

  VoiceSources sources_;
  std::unique_ptr<KoreanVoice> korean_;
  bool korean_tried_ = false;
  std::optional<std::filesystem::path> folder_;
  std::map<std::string, std::string> voices_;  // primary subtag → chosen voice id
  // Stock voices by language code; null marks one that failed to load.
  std::map<std::string, std::unique_ptr<StockVoice>> stock_;
  double rate_;
  bool prefer_full_;
};

}  // namespace lumra::speech
