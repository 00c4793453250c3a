#pragma once

// The stock voices: one small ONNX text-to-speech model that reads phoneme strings in
// English, Spanish, Japanese and Mandarin, each language with a fixed list of voices
// that are nothing but style tables. Everything lies in the voice-model folder.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lumra/speech/g2p/g2p.hpp"
#include "lumra/speech/neural.hpp"
#include "lumra/speech/speech.hpp"

namespace lumra::speech::bundled {

using Path = std::filesystem::path;

inline constexpr std::uint32_t kSampleRate = 24000;
// Floats in one style row, and the longest piece of phonemes one model run reads.
inline constexpr std::size_t kStyleWidth = 256;
inline constexpr std::size_t kPieceLength = 510;

inline constexpr std::string_view kFullModel = "model.onnx";
inline constexpr std::string_view kQuantizedModel = "model_quantized.onnx";
inline constexpr std::string_view kTokenizer = "tokenizer.json";
inline constexpr std::string_view kKoreanVoice = "kf_sohee";

struct VoiceLanguage {
  std::string_view code;
  std::span<const std::string_view> voices;  // the basic voice first
  std::span<const std::string_view> files;   // the converter's, relative to the folder
};

extern const std::array<VoiceLanguage, 4> kVoiceLanguages;

// The entry of a tag whose primary subtag is one of the four codes.
const VoiceLanguage* language(std::string_view tag);
// Some stock voice (or the Korean voice) exists for the tag; no file is looked at.
bool has_voice(std::string_view tag);
// The model file to load, the full-precision one first when preferred.
std::optional<Path> model(const Path& folder, bool prefer_full);
// The model, the basic voice, the symbol table and the converter's files are there.
bool installed(const Path& folder, std::string_view tag);
// The entry's voices whose style files are there, in table order; none unless installed.
std::vector<std::string> installed_voices(const Path& folder, std::string_view tag);
// The wanted voice when it is one of `voices` and its style file is there, else the first.
std::string installed_or_basic(const Path& folder, std::span<const std::string_view> voices,
                               const std::optional<std::string>& wanted);
// "af_heart" → "Heart".
std::string display_name(std::string_view id);

// One loaded voice of one language; owned by its caller, used by one thread at a time.
class BundledVoice final : public StockVoice {
 public:
  [[nodiscard]] static std::expected<BundledVoice, Error> load_voice(
      const Path& folder, std::string_view tag, bool prefer_full,
      const std::optional<std::string>& wanted);

  BundledVoice(BundledVoice&&) noexcept;
  BundledVoice& operator=(BundledVoice&&) noexcept;
  ~BundledVoice() override;

  [[nodiscard]] std::expected<void, Error> use_voice(
      const std::optional<std::string>& wanted) override;
  // Mono samples at 24 000 Hz; speed is clamped to 0.5–2.0.
  [[nodiscard]] std::expected<Speech, Error> synthesize(std::string_view text,
                                                        double speed) override;

  const std::string& voice() const { return voice_; }

 private:
  struct Session;
  BundledVoice(std::unique_ptr<Session> session, std::unordered_map<char32_t, std::int64_t> symbols,
               std::unique_ptr<g2p::G2p> converter, const VoiceLanguage& entry, Path folder,
               std::string voice, std::vector<float> style);

  std::unique_ptr<Session> session_;
  std::unordered_map<char32_t, std::int64_t> symbols_;
  std::unique_ptr<g2p::G2p> converter_;
  const VoiceLanguage* entry_;
  Path folder_;
  std::string voice_;
  std::vector<float> style_;
  std::map<std::string, std::vector<float>> earlier_;
};

}  // namespace lumra::speech::bundled
