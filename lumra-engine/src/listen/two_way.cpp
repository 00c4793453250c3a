#include "two_way.hpp"

#include <chrono>
#include <iterator>

#include "core/post.hpp"
#include "lumra/engine/core/loading.hpp"

namespace lumra::engine::listen::loop {

using core::post;

bool TwoWay::lent() const { return !hears_back(false, s.config.microphone); }

bool TwoWay::beside() const {
  return reverse && reverse->kind != check::CheckKind::IdentifyOnly && !reverse->turns &&
         reverse->runs_on() == check::RunsOn::CpuBeside;
}

bool TwoWay::check_language(const std::string& language) const {
  return spoken::primary(language) == spoken::primary(reverse->pack().source);
}

std::optional<turns::Turn> TwoWay::find_turn(const UnitView& view, const Pauses& pauses,
                                             bool& other_turn) {
  if (s.spoken.vote) {
    if (auto turn = s.turns.find(s.main(), view, pauses)) return turn;
  }
  if (!with_reverse()) return std::nullopt;
  auto turn = reverse->turn(reverse_turns, view, pauses);
  other_turn = turn.has_value();
  return turn;
}

void TwoWay::set_up(core::OtherSide other) {
  const auto& config = s.config;
  if (config.auto_other_language && !config.same_language)
    automatic = spoken::third_packs({config.pack.source, config.pack.target}, config.understood);
  check_pair = core::check_for(config);
  auto loading = check::loading_of(std::move(other));
  if (auto* ready = std::get_if<check::loading::Ready>(&loading)) {
    install(std::move(ready->reverse));
  } else if (auto* waiting = std::get_if<check::loading::Waiting>(&loading)) {
    awaited.emplace(std::move(*waiting));
  } else if (auto* starts_later = std::get_if<check::loading::Later>(&loading)) {
    later = starts_later->accelerator;
  }
}

void TwoWay::install(std::unique_ptr<check::Reverse> arrived) {
  if (!arrived) return;
  arrived->attached();
  if (!arrived->turns) arrived->listen_for(automatic);
  if (!s.recognizers.hints.empty()) arrived->set_hints(s.recognizers.hints);
  reverse = std::move(arrived);
  whisper_note = false;
}

void TwoWay::other_side_line(std::string_view language, std::span<const float> audio,
                             std::uint64_t start, base::Instant at, bool heard) {
  if (heard) s.speaker_languages.heard(s.speech.speaker, language);
  s.previous_end = start + audio.size();
  s.previous_text.reset();
  heard_back(s.speech, *reverse, language, audio, start, at, s.previous_ended);
}

void TwoWay::arrival() {
  const auto& config = s.config;
  if (later) {
    bool start = !config.microphone || !config.microphone->on();
    if (!start) {
      if (config.microphone->is_lent()) {
        not_lent_since.reset();
      } else {
        if (!not_lent_since) not_lent_since = s.clock.now();
        start = s.clock.now() - *not_lent_since >= std::chrono::seconds(30);
      }
    }
    if (start && s.env.services && s.env.services->reverse_load_apart) {
      const auto family = config.family_in_force();
      auto other = s.env.services->reverse_load_apart(core::ReverseStart{
          config.reverse, core::check_for(config),
          !config.same_language &&
              (family == core::Family::Parakeet || family == core::Family::System),
          *later, config.warm.has_value(), s.context.events, config.microphone, std::nullopt,
          config.accelerator});
      later.reset();
      set_up(std::move(other));
    } else if (start) {
      later.reset();
    }
  }

  std::vector<HeldLine> out;
  if (awaited) {
    auto got = awaited->receiver.try_recv();
    if (!got && got.error() == base::RecvFailure::Empty) {
      out = s.held.take_waited(s.clock.now());
    } else {
      awaited.reset();
      std::unique_ptr<check::Reverse> arrived;
      if (got) arrived = std::move(*got);
      if (!arrived) {
        (void)held_sentences.take(s.clock.now());
        auto reversed = config.pack.reverse();
        whisper_note = config.reverse && config.reverse->kind != core::ReverseSpeech::Kind::Off &&
                       reversed && core::for_language(reversed->source) == core::Family::Whisper;
      } else {
        install(std::move(arrived));
        auto sentences = held_sentences.take(s.clock.now());
        if (!s.viewing() && !lent()) {
          if (!sentences.empty()) s.speech.discard();
          for (auto& sentence : sentences) {
            const auto language =
                sentence.wordless && reverse->kind != check::CheckKind::IdentifyOnly
                    ? reverse->hears_foreign(sentence.audio)
                    : reverse->hears_garbled(sentence.audio);
            if (language)
              heard_back(s.speech, *reverse, *language, sentence.audio, sentence.id,
                         sentence.heard_at, s.previous_ended);
          }
        }
      }
    }
  }
  if (!awaited) {
    auto all = s.held.take_all();
    out.insert(out.end(), std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()));
  }
  release_lines(s.speech, std::move(out), s.clock, with_reverse() ? reverse.get() : nullptr, s.pack,
                s.previous_ended);
  if (reverse)
    release_deferred(s.speech, *reverse, deferred, false, s.pack, s.clock, s.previous_ended);
}

void TwoWay::end() {
  if (reverse) {
    if (!deferred.empty())
      post(s.context.to_translator, core::ToTranslator{core::to_translator::ListenEnd{}});
    release_deferred(s.speech, *reverse, deferred, true, s.pack, s.clock, s.previous_ended);
  }
  release_lines(s.speech, s.held.take_all(), s.clock, with_reverse() ? reverse.get() : nullptr,
                s.pack, s.previous_ended);
}

check::Hearing TwoWay::hearing_of(const Piece& p, spoken::Decided& decided) {
  auto hearing = check::Hearing::unknown();
  if (with_reverse()) {
    if (p.origin == kThisSide) {
      hearing = check::Hearing::no();
    } else if (p.origin == kOtherSide) {
      hearing = check::Hearing::other(reverse->pack().source);
    } else {
      hearing = reverse->hears_when(p.samples, s.clock.now(), true);
      if (!p.from_reply) hearing = reverse->hears_continued(hearing, p.start, p.samples);
    }
    if (hearing.kind != check::Hearing::Kind::Unknown) s.speech.guessed = false;
  }
  if (hearing.kind == check::Hearing::Kind::Unknown) {
    (void)s.speaker_languages.prefer(s.spoken, decided, s.speech.speaker);
    s.speech.guessed = decided.guessed;
  }
  return hearing;
}

bool TwoWay::cloud_took(const asr::Transcript& transcript, std::span<const float> audio,
                        std::uint64_t start, base::Instant at, std::string_view language) {
  if (s.viewing() || lent()) {
    (void)cloud_named(s.main().heard_in(), language);
    return false;
  }
  auto named = cloud_named(reverse.get(), check_pair, automatic, s.main().heard_in(), language);
  if (!named) return false;
  s.previous_end = start + audio.size();
  s.previous_text.reset();
  heard_from_cloud(s.speech, reverse.get(), deferred, *named, transcript, audio, start, at,
                   s.previous_ended);
  return true;
}

bool TwoWay::judged_away(const asr::Transcript& transcript, const std::string& text,
                         spoken::Decided& decided, const check::Hearing& heard,
                         std::span<const float> audio, std::uint64_t start, base::Instant at,
                         bool piece, bool& would, bool may_defer) {
  const auto& tokens = transcript.tokens;
  const std::uint64_t end = start + audio.size();
  would = false;
  if (with_reverse()) {
    auto hearing = heard;
    if (may_defer && beside()) would = reverse->would_identify(hearing, tokens, text, audio.size());
    if (!would) {
      if (auto language = reverse->hears_doubted(hearing, tokens, text, audio)) {
        other_side_line(*language, audio, start, at, false);
        return true;
      }
      if (reverse->drops_romanized(hearing, text)) {
        s.skip_piece(end);
        return true;
      }
      if (hearing.kind == check::Hearing::Kind::Unknown &&
          reverse->plain_words(tokens, text, audio.size())) {
        spoken::keep_main_language(s.spoken, decided, s.pack.source);
        s.speech.guessed = false;
      }
      if (reverse->hears_neither(tokens, audio, {decided.language, s.pack.source, s.pack.target})) {
        s.skip_piece(end);
        return true;
      }
    }
    return false;
  }
  if (check_loading()) {
    if (!check_active() && piece) {
      auto [counted, low] = check::scored_words(tokens, -0.5f);
      const bool doubtful = check::unclear(tokens) || mostly_unsure(transcript) ||
                            (counted >= 3 && 3 * low >= counted);
      if (doubtful && held_sentences.hold(audio, tokens, start, at)) {
        s.skip_piece(end);
        return true;
      }
    } else if (check_active() && drops_while_loading(tokens, decided.language, audio.size())) {
      s.skip_piece(end);
      return true;
    }
    return false;
  }
  if (!reverse && whisper_note && !s.viewing() && !lent() && piece) {
    auto [counted, low] = check::scored_words(tokens, -0.5f);
    if (mostly_unsure(transcript) || (counted >= 3 && 3 * low >= counted)) {
      s.skip_piece(end);
      return true;
    }
  }
  return false;
}

std::optional<std::pair<Piece, Piece>> TwoWay::reply_parts(const Piece& p,
                                                           const asr::Transcript& t) {
  ListenerPauses pauses(*s.listener);
  const UnitView view{p.samples, p.start};
  const float total = static_cast<float>(p.samples.size()) / kRate;
  std::optional<std::uint64_t> at;
  std::uint8_t head_origin = kUndecided, tail_origin = kUndecided;
  if (auto pause = turns::pause(view, pauses, true);
      pause && *pause > p.start &&
      check::partly_unclear(t.tokens, static_cast<float>(*pause - p.start) / kRate, total)) {
    if (beside()) {
      at = *pause;
    } else if (auto turn = reverse->turn_doubted(reverse_turns, view, pauses, true)) {
      at = turn->at;
      head_origin = check_language(turn->before) ? kOtherSide : kThisSide;
      tail_origin = check_language(turn->after) ? kOtherSide : kThisSide;
    }
  }
  if (!at && reverse->kind != check::CheckKind::IdentifyOnly) {
    if (auto seconds = check::reply_cut(t.tokens, total))
      at = p.start +
           std::min<std::uint64_t>(static_cast<std::uint64_t>(*seconds * kRate), p.samples.size());
  }
  // A cut at either end would leave an empty part to handle again.
  if (!at || *at <= p.start || *at >= p.start + p.samples.size()) return std::nullopt;
  const auto head = static_cast<std::ptrdiff_t>(*at - p.start);
  Piece first{std::vector<float>(p.samples.begin(), p.samples.begin() + head),
              p.start,
              p.language,
              false,
              head_origin,
              true};
  Piece second{std::vector<float>(p.samples.begin() + head, p.samples.end()),
               *at,
               p.language,
               p.may_use_early,
               tail_origin,
               true};
  return std::pair{std::move(first), std::move(second)};
}

}  // namespace lumra::engine::listen::loop
