#include "lumra/engine/listen/second.hpp"

#include "lumra/asr/written_in.hpp"
#include "lumra/translate/checks/negation.hpp"
#include "lumra/vad/overlap.hpp"

namespace lumra::engine::listen {

namespace {

std::string second_opinion(asr::Recognizer& second, std::span<const float> audio,
                           const std::string& text, std::string_view language) {
  if (language == "en") {
    const bool outside = asr::outside_latin(text);
    if (!outside && !asr::looks_sparse(text, audio.size())) return text;
    auto other = second.recognize(audio);
    if (!other) return text;
    auto alternative = other->text();
    if ((outside && asr::prefer_latin(text, alternative)) ||
        asr::prefer_alternative(text, alternative))
      return alternative;
    return text;
  }
  if (!asr::written_in_english(text, language)) return text;
  auto guess = second.identify(audio);
  if (!guess || !*guess) return text;
  if (asr::primary_subtag((*guess)->language) == "en" && (*guess)->probability >= 0.5f)
    return text;
  auto other = second.recognize(audio);
  if (!other) return text;
  auto alternative = other->text();
  if (!asr::prefer_spoken_language(text, alternative, language)) return text;
  // A reading that alone says "not" against one with no negation at all is kept.
  namespace negation = translate::checks::negation;
  const auto mine = negation::english(text);
  const auto theirs = negation::spanish(alternative);
  const auto none = [](const translate::checks::Counts& c) { return c.plain == 0 && c.soft == 0; };
  if ((mine.plain > 0 && none(theirs)) || (theirs.plain > 0 && none(mine))) return text;
  return alternative;
}

}  // namespace

std::string second_reading(core::Recognizers& recognizers, std::span<const float> audio,
                           const std::string& text, std::string_view language, bool voices) {
  std::string chosen = text;
  if (recognizers.fallback) chosen = second_opinion(*recognizers.fallback, audio, text, language);
  if (!voices || !recognizers.parakeet || !recognizers.main) return chosen;
  auto overlap = vad::Overlap::of(audio);
  if (!(overlap.overlapping >= 5 &&
        static_cast<double>(overlap.overlapping) >= 0.03 * overlap.counted))
    return chosen;
  auto [first, second] = vad::Overlap::split(audio);
  auto a = recognizers.main->recognize(first);
  if (!a) return chosen;
  auto b = recognizers.main->recognize(second);
  if (!b) return chosen;
  auto joined = asr::join_voices(a->text(), b->text());
  return joined.empty() ? chosen : joined;
}

}  // namespace lumra::engine::listen
