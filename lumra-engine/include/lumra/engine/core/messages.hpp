#pragma once

// The messages of a session's queues besides events: to the translation (or caption)
// thread and to the speaker thread, and the recognition hint sources that controls
// update before they queue.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/core/neighbours.hpp"

namespace lumra::engine::core {

// The translator the translation side loads in the background; that side defines it.
struct LoadedTranslator {
  virtual ~LoadedTranslator() = default;
};

// One finished line as the listening side hands it to the translation side.
struct HeardLine {
  std::string text;
  std::vector<std::string> unsure;
  Speaker speaker;
  std::optional<base::Instant> heard_at;
  std::optional<base::Instant> sent_at;
  std::optional<std::pair<double, double>> span;
  bool guessed = false;  // the span's language was only guessed
  std::uint64_t id = 0;
  std::optional<std::string> language;
  std::optional<std::string> pair;
  bool other_side = false;
  bool overlapping = false;
  bool operator==(const HeardLine&) const = default;
};

namespace to_translator {
struct Translator {
  std::unique_ptr<LoadedTranslator> translator;
};
struct Draft {
  std::string text;
  Speaker speaker;
  std::optional<base::Instant> captured;
  std::uint64_t id = 0;
  float open_seconds = 0;
};
struct Line {
  HeardLine line;
};
struct Discard {
  std::uint64_t id = 0;
};
struct Prepare {
  std::optional<std::pair<std::uint64_t, std::string>> line;
};
struct Glossary {
  std::string text;
};
struct TeamGlossary {
  std::string text;
};
struct Condensed {
  bool on = false;
};
struct Material {
  std::vector<Entry> entries;
};
struct Screen {
  std::vector<Entry> entries;
};
struct Slide {
  std::string text;
};
struct NameSpeaker {
  std::uint32_t speaker = 0;
  std::optional<std::string> name;
};
struct MyNames {
  std::vector<std::string> names;
};
struct AutoPacks {
  std::vector<Pack> packs;
};
struct Recall {
  std::chrono::seconds span{0};
};
struct Ask {
  std::uint64_t id = 0;
  std::string question;
};
struct Reply {
  std::string text;
};
struct Tone {
  bool polite = false;
  std::vector<std::uint64_t> ids;
};
struct Retranslate {
  std::uint64_t id = 0;
};
struct RetranslateAs {
  std::uint64_t id = 0;
  std::string language;
};
struct Consent {
  bool voices = false;
  bool names = false;
};
// The session ends; `speech_only`: a next session takes over, so the speech in hand goes
// out as lines and the notes go on there instead of being finished.
struct FinishNotes {
  bool speech_only = false;
};
struct ListeningEnded {};
struct ListenEnd {};
struct Behind {
  bool behind = false;
};
struct Audience {
  std::vector<PairPack> packs;
};
struct Pack {
  std::unique_ptr<PairPack> pack;
  bool reversed = false;
};
struct BilingualNotes {
  bool on = false;
};
struct TakeNotes {};
}  // namespace to_translator

// In declaration order: the index is the variant's number.
using ToTranslator =
    std::variant<to_translator::Translator, to_translator::Draft, to_translator::Line,
                 to_translator::Discard, to_translator::Prepare, to_translator::Glossary,
                 to_translator::TeamGlossary, to_translator::Condensed, to_translator::Material,
                 to_translator::Screen, to_translator::Slide, to_translator::NameSpeaker,
                 to_translator::MyNames, to_translator::AutoPacks, to_translator::Recall,
                 to_translator::Ask, to_translator::Reply, to_translator::Tone,
                 to_translator::Retranslate, to_translator::RetranslateAs, to_translator::Consent,
                 to_translator::FinishNotes, to_translator::ListeningEnded,
                 to_translator::ListenEnd, to_translator::Behind, to_translator::Audience,
                 to_translator::Pack, to_translator::BilingualNotes, to_translator::TakeNotes>;

namespace to_speakers {
struct Consent {
  bool voices = false;
  bool names = false;
};
struct Merge {
  std::uint32_t retired = 0;
  std::uint32_t kept = 0;
};
struct Voices {
  base::Sender<bool> answer;
  std::vector<float> head, tail;
  base::Instant deadline;
};
struct LineAudio {
  std::vector<float> audio;
  std::uint64_t id = 0;
};
struct Guess {
  std::vector<float> audio;
  std::uint64_t id = 0;
};
}  // namespace to_speakers
using ToSpeakers = std::variant<to_speakers::Consent, to_speakers::Merge, to_speakers::Voices,
                                to_speakers::LineAudio, to_speakers::Guess>;

// The speaker thread's answer to one finished line, with the earlier lines whose label
// changed and the speakers merged since its last answer.
struct Said {
  std::uint64_t line = 0;
  std::optional<std::uint32_t> speaker;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> lines;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;  // (retired, kept)
  bool operator==(const Said&) const = default;

  // Folds in changed labels; one for this line sets `speaker`.
  void and_(std::span<const std::pair<std::uint64_t, std::uint32_t>> changed) {
    for (const auto& [id, label] : changed) {
      if (id == line) {
        speaker = label;
        continue;
      }
      auto at = std::ranges::find(lines, id, &std::pair<std::uint64_t, std::uint32_t>::first);
      if (at != lines.end()) {
        at->second = label;
      } else {
        lines.emplace_back(id, label);
      }
    }
    std::ranges::sort(lines);
  }
};

using EventSender = base::Sender<Event>;
using TranslatorSender = base::Sender<ToTranslator>;
using SpeakerSender = base::Sender<ToSpeakers>;

// What the recognisers are told to favour, from the glossary and the meeting's terms.
struct HintSources {
  std::string glossary;
  std::vector<Entry> material;
  std::vector<Entry> screen;
};
struct HintRecord {
  std::mutex mutex;
  HintSources sources;
  bool changed = true;  // since the listening side last took the hints
};
using RecognitionHints = std::shared_ptr<HintRecord>;

}  // namespace lumra::engine::core
