#include "units.hpp"

#include <algorithm>
#include <deque>
#include <utility>

#include "lumra/base/text.hpp"
#include "lumra/engine/listen/marks.hpp"
#include "lumra/engine/listen/second.hpp"
#include "lumra/engine/listen/speech.hpp"

namespace lumra::engine::listen::loop {

using namespace std::chrono_literals;

std::expected<void, core::Error> Units::unit(vad::Unit closed, bool flushed) {
  if (s_.levels.silent(closed.start, closed.end())) {
    s_.closing.forget();
    s_.speech.discard();
    return {};
  }
  const bool may_use = !flushed && s_.listener->speech().empty() && closed.samples.size() < 192000;
  (void)s_.closing.closed(closed, may_use);
  auto language = s_.carried_for(closed.start);
  if (!language) s_.carried.reset();
  ListenerPauses pauses(*s_.listener);
  const UnitView view{closed.samples, closed.start};
  bool other_turn = false;
  std::optional<turns::Turn> turn = two_way_.find_turn(view, pauses, other_turn);
  std::optional<std::uint64_t> change;
  if (!turn && s_.context.to_speakers && !s_.fed_speaker && !s_.viewing())
    change = voice_change::find(view, pauses, *s_.context.to_speakers,
                                voice_change::deadline(s_.clock), s_.clock);
  std::deque<Piece> pieces;
  auto split_at = [&](std::uint64_t at, std::optional<std::string> before,
                      std::optional<std::string> after) {
    const std::size_t head = std::min<std::size_t>(closed.samples.size(), at - closed.start);
    pieces.push_back(
        {std::vector<float>(closed.samples.begin(),
                            closed.samples.begin() + static_cast<std::ptrdiff_t>(head)),
         closed.start, std::move(before), false});
    pieces.push_back({std::vector<float>(closed.samples.begin() + static_cast<std::ptrdiff_t>(head),
                                         closed.samples.end()),
                      closed.start + head, std::move(after), may_use});
  };
  if (other_turn) {
    split_at(turn->at, language, language);
    pieces[0].origin = two_way_.check_language(turn->before) ? kOtherSide : kThisSide;
    pieces[1].origin = two_way_.check_language(turn->after) ? kOtherSide : kThisSide;
  } else if (turn)
    split_at(turn->at, turn->before, turn->after);
  else if (change)
    split_at(*change, language, language);
  else
    pieces.push_back({std::move(closed.samples), closed.start, language, may_use});
  const bool split = pieces.size() > 1;
  if (!split)
    s_.pin_speaker();
  else
    s_.speech.speaker.reset();
  while (!pieces.empty()) {
    Piece next = std::move(pieces.front());
    pieces.pop_front();
    if (auto r = piece(std::move(next)); !r) return r;
    for (auto it = split_back_.rbegin(); it != split_back_.rend(); ++it)
      pieces.push_front(std::move(*it));
    split_back_.clear();
  }
  return {};
}

std::expected<void, core::Error> Units::piece(Piece p) {
  const base::Instant ready = s_.clock.now();
  s_.set_identification();
  auto decided = s_.spoken.decide(s_.main(), p.samples, p.language);
  if (decided.sure) s_.speaker_languages.heard(s_.speech.speaker, decided.language);
  if (decided.notice) s_.notice(*decided.notice);
  s_.speech.guessed = decided.guessed;
  const auto hearing = two_way_.hearing_of(p, decided);
  if (hearing.kind == check::Hearing::Kind::Other) {
    two_way_.other_side_line(hearing.language, p.samples, p.start, ready);
    return {};
  }
  if (decided.routing == spoken::Routing::Unrouted) {
    s_.speech.discard();
    return {};
  }
  if (s_.config.microphone && s_.config.microphone->on() && s_.config.microphone->is_lent()) {
    bool claimed;
    const std::uint64_t length = p.samples.size();
    if (s_.open_check.start == p.start && s_.open_check.verdict && *s_.open_check.verdict == 0 &&
        length <= s_.open_check.length + 16000 && p.may_use_early) {
      claimed = true;
    } else if (s_.open_check.start == p.start && s_.open_check.verdict &&
               *s_.open_check.verdict != 0 && length + 8000 >= s_.open_check.length &&
               length <= s_.open_check.length + 24000) {
      claimed = false;
    } else {
      const bool before = s_.open_check.start == p.start && s_.open_check.verdict == 0;
      claimed =
          s_.config.microphone->hear(p.samples, decided.language, 0ms, before) == core::Heard::Same;
    }
    if (claimed) {
      s_.speech.discard();
      return {};
    }
  }
  if (s_.leaked(p.samples, p.start)) {
    s_.speech.discard();
    return {};
  }
  if (s_.viewing() && decided.unclear) {
    s_.speech.music();
    return {};
  }
  s_.spoken.prepare(s_.main(), decided.language);
  asr::Transcript transcript;
  if (auto ahead = s_.closing.take_ahead(p.start, p.samples.size(), s_.spoken.set_language)) {
    transcript = std::move(*ahead);
  } else {
    auto heard = s_.main().recognize_at(p.start, p.samples, false);
    if (!heard) return s_.recovered(heard.error().message());
    transcript = std::move(*heard);
  }
  if (s_.continues(p.start)) drop_cut_tail(transcript, s_.previous_text, s_.streams);
  if (two_way_.cloud_took(transcript, p.samples, p.start, ready, decided.language)) return {};
  if (two_way_.with_reverse() && p.origin == kUndecided && !p.from_reply) {
    if (auto parts = two_way_.reply_parts(p, transcript)) {
      split_back_ = {std::move(parts->first), std::move(parts->second)};
      return {};
    }
  }
  bool would = false;
  if (two_way_.judged_away(transcript, transcript.text(), decided, hearing, p.samples, p.start,
                           ready, true, would))
    return {};
  std::string text =
      second_reading(s_.recognizers, p.samples, transcript.text(), decided.language, !s_.viewing());
  // An empty line still takes its place among the deferred ones, or waits for the check.
  auto keep_place = [&] {
    HeldLine empty;
    empty.audio = p.samples;
    empty.tokens = transcript.tokens;
    empty.language = decided.language;
    empty.ready = ready;
    empty.languages = {s_.pack.source, s_.pack.target};
    empty.start = p.start;
    empty.routing = decided.routing;
    if (would && two_way_.reverse) {
      defer_line(s_.speech, *two_way_.reverse, two_way_.deferred, std::move(empty), kDeferSure);
    } else if (two_way_.check_loading() && two_way_.check_pair &&
               check::doubted_while_loading(two_way_.check_pair->pack,
                                            two_way_.awaited->accelerator, transcript.tokens,
                                            static_cast<double>(p.samples.size()) / kRate)) {
      release_lines(s_.speech, s_.held.hold(std::move(empty)), s_.clock);
    }
  };
  if (viewing::noise(s_.viewing(), s_.pack, false, transcript, text)) {
    s_.speech.noise();
    if (would && two_way_.reverse) keep_place();
    return {};
  }
  if (nothing_said(text, decided.language)) {
    s_.speech.discard();
    keep_place();
    return {};
  }
  if (s_.config.microphone && s_.config.microphone->lends &&
      s_.config.family_in_force() == core::Family::Whisper)
    s_.main().set_context(decided.language, text);
  return line(std::move(transcript), std::move(text), std::move(decided), std::move(p.samples),
              p.start, ready, would);
}

std::expected<void, core::Error> Units::head(vad::Unit unit, CutKind kind, std::size_t index,
                                             const asr::Transcript& partial,
                                             const std::optional<std::string>& partial_language,
                                             std::optional<std::string> turn_before,
                                             base::Instant began) {
  const bool other_turn = kind == CutKind::OtherSideTurn;
  auto decided = s_.spoken.decide(s_.main(), unit.samples,
                                  turn_before && !other_turn ? turn_before : partial_language);
  if (decided.notice) s_.notice(*decided.notice);
  s_.speech.guessed = decided.guessed;
  if (decided.routing == spoken::Routing::Unrouted) {
    s_.speech.discard();
    return {};
  }
  if (kind != CutKind::Turn && !other_turn) s_.pin_speaker();
  auto hearing = check::Hearing::unknown();
  if (two_way_.with_reverse()) {
    if (other_turn)
      hearing = turn_before && two_way_.check_language(*turn_before)
                    ? check::Hearing::other(two_way_.reverse->pack().source)
                    : check::Hearing::no();
    else
      hearing = two_way_.reverse->hears_continued(two_way_.reverse->hears(unit.samples), unit.start,
                                                  unit.samples);
    if (hearing.kind == check::Hearing::Kind::Other) {
      two_way_.other_side_line(hearing.language, unit.samples, unit.start, began);
      return {};
    }
  }
  if (decided.sure) s_.speaker_languages.heard(s_.speech.speaker, decided.language);
  // A usual language the session cannot route drops the head as it would a piece.
  if (hearing.kind == check::Hearing::Kind::Unknown && s_.prefer_speaker(decided) &&
      decided.routing == spoken::Routing::Unrouted) {
    s_.speech.discard();
    return {};
  }
  if (s_.leaked(unit.samples, unit.start)) {
    s_.speech.discard();
    return {};
  }
  asr::Transcript transcript;
  if ((kind == CutKind::SentenceEnd || kind == CutKind::EndMark) &&
      partial_language == decided.language) {
    s_.main().took(unit.end());
    transcript.tokens.assign(partial.tokens.begin(),
                             partial.tokens.begin() + static_cast<std::ptrdiff_t>(
                                                          std::min(index, partial.tokens.size())));
    transcript.mean_logprob = partial.mean_logprob;
  } else {
    s_.spoken.prepare(s_.main(), decided.language);
    auto heard = s_.main().recognize_at(unit.start, unit.samples, false);
    if (!heard) return s_.recovered(heard.error().message());
    transcript = std::move(*heard);
  }
  std::string text = second_reading(s_.recognizers, unit.samples, transcript.text(),
                                    decided.language, !s_.viewing());
  if (two_way_.cloud_took(transcript, unit.samples, unit.start, began, decided.language)) return {};
  bool would = false;
  if (two_way_.judged_away(transcript, transcript.text(), decided, hearing, unit.samples,
                           unit.start, began, false, would, !other_turn))
    return {};
  if (viewing::noise(s_.viewing(), s_.pack, decided.unclear, transcript, text)) {
    s_.speech.noise();
    return {};
  }
  if (nothing_said(text, decided.language)) {
    s_.speech.discard();
    return {};
  }
  said_mine(s_.config, s_.main(), decided.language, text);
  return line(std::move(transcript), std::move(text), std::move(decided), std::move(unit.samples),
              unit.start, began, would);
}

std::expected<void, core::Error> Units::line(asr::Transcript transcript, std::string text,
                                             spoken::Decided decided, std::vector<float> audio,
                                             std::uint64_t start, base::Instant ready, bool defer) {
  auto unsure = marks::unsure_words(transcript, transcript.tokens.size(), text);
  text = sentence_start(text, s_.previous_ended);
  s_.previous_ended = ends_a_sentence(text);
  s_.previous_text = text;
  s_.previous_end = start + audio.size();
  if (s_.spoken.read_words(decided, text))
    s_.speaker_languages.heard(s_.speech.speaker, decided.language);
  auto [routing, languages] = s_.spoken.heard_as(decided, text);
  HeldLine held{std::move(text),  std::move(unsure),
                std::move(audio), std::move(transcript.tokens),
                decided.language, ready,
                languages,        start,
                routing};
  if (defer && two_way_.reverse) {
    defer_line(s_.speech, *two_way_.reverse, two_way_.deferred, std::move(held), kDeferSure);
    return {};
  }
  if (two_way_.check_loading() && held.audio.size() >= kRate) {
    const bool claimed =
        two_way_.check_active()
            ? check::identified_when_dropping(held.tokens, held.language, held.audio.size())
            : waits_for_check(two_way_.check_pair, two_way_.awaited->accelerator, held.tokens,
                              held.audio.size());
    if (claimed) {
      s_.speech.discard();
      release_lines(s_.speech, s_.held.hold(std::move(held)), s_.clock);
      return {};
    }
  }
  std::move(held).go_on(s_.speech);
  return {};
}

}  // namespace lumra::engine::listen::loop
