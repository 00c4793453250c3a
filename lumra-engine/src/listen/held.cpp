#include "lumra/engine/listen/held.hpp"

#include <iostream>

#include "lumra/engine/listen/cuts.hpp"
#include "lumra/translate/checks/backchannel.hpp"
#include "lumra/translate/translator/pairs.hpp"

namespace lumra::engine::listen {

void HeldLine::go_on(Speech& speech) && {
  speech.sentence(text, std::move(unsure), std::move(audio), start, ready, routing, languages);
}

std::vector<HeldLine> HeldLines::hold(HeldLine line) {
  lines_.push_back(std::move(line));
  std::vector<HeldLine> out;
  while (lines_.size() > kKept) {
    out.push_back(std::move(lines_.front()));
    lines_.pop_front();
  }
  return out;
}

std::vector<HeldLine> HeldLines::take_all() {
  std::vector<HeldLine> out(std::make_move_iterator(lines_.begin()),
                            std::make_move_iterator(lines_.end()));
  lines_.clear();
  return out;
}

void release_lines(Speech& speech, std::vector<HeldLine> lines, const base::Clock& clock) {
  if (lines.empty()) return;
  speech.discard();
  for (auto& line : lines) {
    if (line.text.empty()) continue;
    line.ready = clock.now();
    std::move(line).go_on(speech);
  }
}

void heard_back_as(Speech& speech, const core::PairPack& pack, spoken::Routing routing,
                   std::string_view language,
                   const std::optional<std::expected<asr::Transcript, asr::Error>>& result,
                   std::span<const float> audio, std::uint64_t start, base::Instant at,
                   bool& ended) {
  speech.guessed = false;
  if (!result || !*result) {
    speech.discard();
    if (result) {
      auto events = speech.outlets().events;
      (void)events.send(core::notice_event(core::notice::RecognitionSkipped{result->error().message()}));
    }
    return;
  }
  std::string text = (*result)->text();
  auto full = translate::translator::pack(pack.name);
  if ((full && full->is_credits_line(text)) || nothing_said(text, language)) {
    speech.discard();
    return;
  }
  auto unsure = (*result)->unsure_words((*result)->tokens.size(), -0.5f);
  text = sentence_start(text, ended);
  ended = ends_a_sentence(text);
  speech.sentence(text, std::move(unsure), std::vector<float>(audio.begin(), audio.end()), start,
                  at, routing, {pack.source, pack.target});
}

std::optional<Named> cloud_named(const std::optional<std::string>& cloud_language,
                                 std::string_view main_language) {
  if (cloud_language && spoken::primary(*cloud_language) != spoken::primary(main_language)) {
    std::cerr << "lumra-engine: a sentence Boost named " << spoken::primary(*cloud_language)
              << " goes on as " << main_language << ": no check listens for it (none loaded)\n";
  }
  return std::nullopt;
}

bool hears_back(bool viewing, const std::optional<core::SharedMicrophone>& microphone) {
  if (viewing) return false;
  if (microphone && microphone->on() && microphone->is_lent()) return false;
  return true;
}

bool nothing_said(std::string_view text, std::string_view language) {
  if (!says_something(text)) return true;
  return translate::checks::hesitation::only(text, language);
}

void drop_cut_tail(asr::Transcript& transcript, const std::optional<std::string>& previous,
                   bool streams) {
  if (!previous) return;
  if (streams)
    (void)transcript.drop_repeated_tail(*previous);
  else
    (void)transcript.drop_cut_tail(*previous);
}

bool OpenCheck::check(const std::optional<core::SharedMicrophone>& microphone,
                      std::span<const float> audio, std::uint64_t unit_start,
                      std::string_view language) {
  if (start && *start == unit_start && verdict && audio.size() < length + 24000)
    return *verdict == 0;
  if (!microphone || !microphone->on() || !microphone->is_lent() || microphone->slow() ||
      audio.size() < 16000)
    return false;
  const bool claimed_before = start && *start == unit_start && verdict && *verdict == 0;
  auto heard = microphone->hear(audio, language, std::chrono::milliseconds(0), claimed_before);
  const auto answer = static_cast<std::uint8_t>(heard);
  if (answer == 3) return claimed_before;
  start = unit_start;
  length = audio.size();
  verdict = answer;
  return answer == 0;
}

}  // namespace lumra::engine::listen
