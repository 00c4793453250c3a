#pragma once

// The listening loop's one outlet for caption lines: events for the windows, line
// messages for the translation side, audio for the speaker thread, and the line ids.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/asr/recognizer.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/engine/core/config.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/listen/marks.hpp"
#include "lumra/engine/listen/spoken.hpp"

namespace lumra::engine::listen {

struct Outlets {
  core::EventSender events;
  core::TranslatorSender to_translator;
  std::shared_ptr<core::SpeakerGuess> guess;
  std::shared_ptr<std::atomic<std::uint8_t>> profile;
  std::optional<core::SpeakerSender> to_speakers;
};

struct Partial {
  std::string stable;
  std::string tail;
  core::Speaker speaker;
  spoken::Languages languages;
  std::uint64_t id = 0;
};

class Speech {
 public:
  Speech(Outlets outlets, std::uint64_t first_id, bool same_language, const base::Clock& clock);

  void partial_drafted(const std::string& stable, const std::string& tail, bool skip_draft,
                       const spoken::Languages& languages, bool with_tail,
                       std::optional<base::Instant> heard_at, float seconds);
  void sentence(const std::string& text, std::vector<std::string> unsure,
                std::vector<float> audio, std::uint64_t start, base::Instant ready,
                spoken::Routing routing, const spoken::Languages& languages);
  void discard();
  void music();
  void noise();
  void prepare(std::optional<std::string> ahead);

  std::uint64_t next_id() const { return next_id_; }
  bool open() const { return open_; }
  bool viewing() const { return outlets_.profile && outlets_.profile->load() != 0; }
  const Outlets& outlets() const { return outlets_; }

  std::optional<std::uint64_t> end_at;
  std::optional<std::uint32_t> speaker;
  bool guessed = false;

 private:
  void drop_open();
  core::Speaker speaker_now() const;

  Outlets outlets_;
  const base::Clock* clock_;
  std::optional<Partial> last_;
  std::uint64_t next_id_;
  bool open_ = false;
  bool same_language_;
  marks::UnsureCap unsure_;
};

std::string sentence_start(std::string_view text, bool after_end);
bool ends_a_sentence(std::string_view text);

// The last guess asked of the speaker thread: line id and audio length.
struct Asked {
  std::uint64_t id = 0;
  std::size_t samples = 0;
  bool any = false;
};
void ask_who(bool viewing, const std::optional<core::SpeakerSender>& speakers, Asked& asked,
             std::uint64_t id, std::span<const float> audio);
void said_mine(const core::EngineConfig& config, asr::Recognizer& recognizer,
               std::string_view language, std::string_view text);

}  // namespace lumra::engine::listen
