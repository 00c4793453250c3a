#pragma once

// Places where one unit of speech may hold more than one line: a change of language
// or of voice at a pause, a sentence end, a streaming recogniser's end mark.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/asr/recognizer.hpp"
#include "lumra/asr/transcript.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/vad/listener.hpp"

namespace lumra::engine::listen {

inline constexpr std::uint64_t kRate = 16000;

// A stretch of the listener's audio: samples, and the position of the first one.
struct UnitView {
  std::span<const float> samples;
  std::uint64_t start = 0;
  std::uint64_t length() const { return samples.size(); }
  std::uint64_t end() const { return start + samples.size(); }
};

// The pause searches of the voice-activity listener.
class Pauses {
 public:
  virtual ~Pauses() = default;
  virtual std::optional<std::uint64_t> within(std::uint64_t from, std::uint64_t to,
                                              std::uint64_t least) const = 0;
  virtual std::optional<std::uint64_t> near(std::uint64_t from, std::uint64_t to) const = 0;
};

class ListenerPauses final : public Pauses {
 public:
  explicit ListenerPauses(const vad::Listener& listener) : listener_(&listener) {}
  std::optional<std::uint64_t> within(std::uint64_t from, std::uint64_t to,
                                      std::uint64_t least) const override {
    return listener_->pause_within(from, to, least);
  }
  std::optional<std::uint64_t> near(std::uint64_t from, std::uint64_t to) const override {
    return listener_->pause_near(from, to);
  }

 private:
  const vad::Listener* listener_;
};

// An ASCII letter or digit, or a Unicode one from U+00AA (letters) or U+00B2 (digits).
bool says_something(std::string_view text);
// "ja", "ko", "zh" or "yue": transcripts written without sentence punctuation.
bool unpunctuated(std::string_view language);
// At least 3 scored tokens, a third of them or more below -0.5.
bool mostly_unsure(const asr::Transcript& transcript);

namespace turns {

struct Turn {
  std::string before;
  std::string after;
  std::uint64_t at = 0;
  bool operator==(const Turn&) const = default;
};

std::optional<std::uint64_t> pause(const UnitView& unit, const Pauses& pauses,
                                   bool or_shorter = false);
std::optional<std::string> sure(const std::optional<asr::LanguageGuess>& identified);

class Turns {
 public:
  struct Seen {
    std::uint64_t at = 0;
    bool long_tail = false;
  };
  std::optional<Turn> find(asr::Recognizer& recognizer, const UnitView& unit,
                           const Pauses& pauses, bool or_shorter = false);
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  std::vector<Seen> seen_;
};

}  // namespace turns

namespace voice_change {

base::Instant deadline(const base::Clock& clock);
// Asks the speaker thread at most up to the deadline.
std::optional<std::uint64_t> find(const UnitView& unit, const Pauses& pauses,
                                  const core::SpeakerSender& speakers, base::Instant deadline,
                                  const base::Clock& clock);

}  // namespace voice_change

std::uint64_t cut_point(std::uint64_t length, std::uint64_t start, std::uint64_t target,
                        bool rough, const Pauses& pauses);
std::optional<std::uint64_t> unpunctuated_end(std::string_view language, std::uint64_t length,
                                              std::uint64_t start,
                                              const asr::Transcript& transcript,
                                              const Pauses& pauses);
std::optional<std::uint64_t> streamed_end(bool streaming, const UnitView& unit,
                                          const asr::Transcript& transcript,
                                          const Pauses& pauses);
// The cut and how many tokens go with the head.
std::optional<std::pair<std::uint64_t, std::size_t>> end_mark_cut(
    const UnitView& unit, const asr::Transcript& transcript, std::uint64_t mark,
    const std::optional<std::string>& language);

}  // namespace lumra::engine::listen
