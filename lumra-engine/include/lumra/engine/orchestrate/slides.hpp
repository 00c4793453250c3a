#pragma once

// The slide now shown: its lines, translated one at a time in the translation thread's
// idle moments with the local model, and reported whenever the report changes. Lines are
// translated once per text, so a slide shown again costs no request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/orchestrate/side_work.hpp"
#include "lumra/translate/translator/translator.hpp"

namespace lumra::engine::orchestrate::slides {

namespace tr = translate::translator;
using SlideLine = core::SlideLine;
using SlideTranslation = core::event::Slide;

inline constexpr std::size_t kMaxLines = 40;
inline constexpr std::size_t kMaxChars = 300;
// Handled lines beyond this many are forgotten at the next slide change.
inline constexpr std::size_t kKeptTexts = 400;

// The lines worth translating: white space collapsed, cut to 300 characters, with at
// least three letters, each once, at most 40.
std::vector<std::string> lines(std::string_view text);

class Slides {
 public:
  void set_text(std::string_view text);
  // `lift_pause` lets a step run before the pause after an interruption is over.
  bool due(base::Instant now, bool lift_pause) const;
  // Translates the first line not handled yet with the session translator's ordinary
  // request, on `local`, the local model server, never the cloud.
  side::Step step(const tr::TranslatorCore& translator, tr::Chat& local, base::Instant now,
                  const tr::Until& stop);
  // Final for the session: no step is due any more and every report is complete.
  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  bool shown() const { return shown_; }
  const std::vector<std::string>& current() const { return lines_; }
  const side::Work& work() const { return work_; }

  std::optional<SlideTranslation> changed(const tr::PairPack& session);

 private:
  std::vector<std::string> lines_;
  side::Work work_;
  std::optional<SlideTranslation> last_;
  std::optional<base::Instant> pause_until_;
  std::optional<base::Instant> retry_after_;
  bool shown_ = false;
  bool closed_ = false;
};

}  // namespace lumra::engine::orchestrate::slides
