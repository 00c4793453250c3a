#include "drafts.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>

#include "lumra/base/text.hpp"
#include "lumra/engine/listen/speech.hpp"

namespace lumra::engine::listen::loop {

namespace {

constexpr std::uint64_t kArmAfter = 3200;
constexpr std::uint64_t kPartialLeast = 9600;
constexpr std::uint32_t kBackOffMost = 94;

}  // namespace

std::expected<void, core::Error> Drafts::due(std::uint32_t interval) {
  if (since_partial_ < interval) return {};
  since_partial_ = 0;
  return partial();
}

void Drafts::early() {
  if (!s_.closing.pending() || s_.listener->total() < s_.closing.pause_at() + kArmAfter) return;
  const auto& open = s_.listener->speech();
  const std::uint64_t start = s_.listener->start();
  if (!s_.closing.arm(start, open.size())) return;
  // Read in place: nothing here changes the open unit, and what keeps audio copies it.
  const std::span<const float> audio(open);
  if (audio.empty() || s_.levels.silent(start, start + audio.size())) return;
  const bool prepared = two_way_.with_reverse() && two_way_.reverse->prepare(audio);
  if (s_.config.microphone) {
    if (!prepared) s_.closing.forget();
    return;
  }
  if (!s_.main().repeats() || s_.main().streams() || s_.main().speed() != asr::Speed::RealTime)
    return;
  auto heard = s_.main().recognize_at(start, audio, false);
  if (!heard) {
    if (!prepared) s_.closing.forget();
    return;
  }
  asr::Transcript kept = *heard;
  std::string joined = heard->text();
  if (!prepared && two_way_.with_reverse() && two_way_.beside() &&
      two_way_.reverse->would_identify(check::Hearing::unknown(), heard->tokens, joined,
                                       audio.size()))
    (void)two_way_.reverse->defer_ahead(audio, kDeferSure);
  if (ends_a_sentence(joined)) s_.listener->close_sooner(700);
  if (s_.continues(start)) {
    drop_cut_tail(*heard, s_.previous_text, s_.streams);
    joined = heard->text();
  }
  std::string line = sentence_start(joined, s_.previous_ended);
  if (base::text::trim(line).empty())
    s_.speech.prepare(std::nullopt);
  else
    s_.speech.prepare(line);
  s_.closing.ran_ahead(s_.spoken.set_language, std::move(kept));
}

std::expected<void, core::Error> Drafts::partial() {
  const std::uint64_t start = s_.listener->start();
  const auto& open = s_.listener->speech();
  if (s_.main().speed() != asr::Speed::RealTime || open.size() < kPartialLeast) return {};
  if (s_.levels.silent(start, start + open.size())) return {};
  if (partial_ran_ && partial_start_ == start && pushed_since_partial_ < back_off_) return {};
  // Read in place, not copied at every run: the unit changes only at the cut below, after
  // which `audio` is no longer read; what keeps audio copies it.
  const std::span<const float> audio(open);
  const base::Instant began = s_.clock.now();
  if (s_.config.microphone &&
      s_.open_check.check(s_.config.microphone, audio, start, s_.spoken.current())) {
    s_.speech.discard();
    return {};
  }
  if (two_way_.with_reverse() && two_way_.reverse->hears_open(audio, start)) {
    s_.speech.discard();
    return {};
  }
  ListenerPauses pauses(*s_.listener);
  const UnitView view{audio, start};
  bool other_turn = false;
  std::optional<turns::Turn> turn = two_way_.find_turn(view, pauses, other_turn);
  if (!turn || other_turn) s_.set_identification();
  const std::string language = turn && !other_turn
                                   ? turn->before
                                   : s_.spoken.hear_open(s_.main(), audio, s_.carried_for(start));
  s_.carried = std::pair{language, start};
  s_.spoken.prepare(s_.main(), language);
  asr::Transcript transcript;
  if (!turn) {
    const auto t0 = s_.clock.now();
    auto heard = s_.main().recognize_at(start, audio, true);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(s_.clock.now() - t0).count();
    back_off_ = static_cast<std::uint32_t>(std::min<long long>(3 * ms / 32, kBackOffMost));
    partial_ran_ = true;
    partial_start_ = start;
    pushed_since_partial_ = 0;
    if (!heard) {
      partial_ran_ = false;
      return s_.recovered(heard.error().message());
    }
    transcript = std::move(*heard);
    if (s_.continues(start)) drop_cut_tail(transcript, s_.previous_text, s_.streams);
  }

  const double seconds = static_cast<double>(audio.size()) / kRate;
  std::optional<std::uint64_t> pause_cut;
  bool doubt = false;
  if (!turn) {
    auto unclear_at = [&](std::optional<std::uint64_t> p) {
      return p && *p > start &&
             check::partly_unclear(transcript.tokens, static_cast<float>(*p - start) / kRate,
                                   static_cast<float>(seconds));
    };
    if (two_way_.with_reverse() && two_way_.reverse->runs_on() == check::RunsOn::Gpu &&
        audio.size() >= check::Reverse::kThreeSeconds && unclear_at(turns::pause(view, pauses))) {
      turn = two_way_.reverse->turn_doubted(two_way_.reverse_turns, view, pauses);
      other_turn = turn.has_value();
    }
    if (!turn && two_way_.with_reverse() && two_way_.beside()) {
      if (auto p = turns::pause(view, pauses); unclear_at(p)) pause_cut = p;
    }
    const bool other_heard =
        (!two_way_.reverse && (two_way_.awaited || two_way_.whisper_note)) || two_way_.beside();
    doubt = mostly_unsure(transcript) || (other_heard && check::foreign(transcript.tokens));
    // The other side's language may end its sentences without punctuation.
    if (!turn && !pause_cut && doubt && two_way_.with_reverse() && two_way_.beside())
      pause_cut = unpunctuated_end(two_way_.reverse->pack().source, audio.size(), start, transcript,
                                   pauses);
  }
  const bool two_way = two_way_.reverse || two_way_.awaited || two_way_.whisper_note;
  const bool look = turn || pause_cut || two_way_.check_active() || !two_way ||
                    !(doubt && hears_back(s_.viewing(), s_.config.microphone));
  std::optional<std::uint64_t> cut;
  CutKind kind = CutKind::Other;
  std::size_t index = transcript.tokens.size();
  if (turn) {
    cut = turn->at;
    kind = other_turn ? CutKind::OtherSideTurn : CutKind::Turn;
  } else if (pause_cut) {
    cut = pause_cut;
    kind = CutKind::Pause;
  } else if (look) {
    if (auto end = transcript.sentence_end(static_cast<float>(seconds), 1.5f, 0.35f)) {
      cut = cut_point(audio.size(), start,
                      start + static_cast<std::uint64_t>(std::max(0.0f, end->time) * kRate),
                      s_.main().rough_timing(), pauses);
      kind = CutKind::SentenceEnd;
      index = end->index;
    } else if (auto p = unpunctuated_end(language, audio.size(), start, transcript, pauses)) {
      cut = p;
    } else if (auto s = streamed_end(s_.streams, view, transcript, pauses)) {
      cut = s;
    }
    if (auto mark = s_.main().ended(start, view.end())) {
      if (auto at = end_mark_cut(view, transcript, *mark, s_.carried_for(start))) {
        if (!cut || at->first < *cut) {
          cut = at->first;
          kind = CutKind::EndMark;
          index = at->second;
        }
      }
    }
  }
  if (cut) {
    auto head_unit = s_.listener->segmenter().cut(*cut);
    if (!head_unit) return {};
    s_.carried = std::pair{turn && !other_turn ? turn->after : language, *cut};
    if (!s_.streams) s_.previous_text.reset();
    s_.previous_end = *cut;
    return units_.head(std::move(*head_unit), kind, index, transcript, language,
                       turn ? std::optional(turn->before) : std::nullopt, began);
  }

  if (two_way_.check_active() && two_way && hears_back(s_.viewing(), s_.config.microphone) &&
      hidden_while_heard(transcript.tokens, language)) {
    s_.speech.discard();
    return {};
  }
  const std::string text = transcript.text();
  const std::string read = s_.spoken.read_open(language, text);
  const auto routing = s_.spoken.route_of(read);
  if (routing == spoken::Routing::Unrouted) return {};
  if (viewing::noise(s_.viewing(), s_.pack, false, transcript, text)) return {};
  auto split = transcript.split_stable(static_cast<float>(seconds), 0.6f);
  ask_who(s_.viewing(), s_.context.to_speakers, s_.asked, s_.speech.next_id(), audio);
  std::optional<base::Instant> heard_at;
  std::optional<float> last_time;
  for (const auto& t : transcript.tokens)
    if (s_.streams || t.time <= seconds - 0.6) last_time = t.time;
  if (last_time)
    heard_at = s_.pushed_mark.instant_of(
        start + static_cast<std::uint64_t>(std::max(0.0f, *last_time) * kRate));
  s_.speech.partial_drafted(split.stable, split.unsure, routing != spoken::Routing::Forward,
                            s_.spoken.languages(read), s_.streams, heard_at,
                            static_cast<float>(seconds));
  return {};
}

}  // namespace lumra::engine::listen::loop
