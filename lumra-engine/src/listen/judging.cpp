#include <algorithm>

#include "lumra/asr/written_in.hpp"
#include "lumra/base/text.hpp"
#include "lumra/engine/core/family.hpp"
#include "lumra/engine/core/one_microphone.hpp"
#include "lumra/engine/listen/check.hpp"
#include "lumra/engine/listen/spoken.hpp"

namespace lumra::engine::listen::check {

namespace text = base::text;

namespace {

bool has_letter_or_digit(std::string_view s) {
  for (char32_t c : text::to_u32(s))
    if (text::is_alphanumeric(c)) return true;
  return false;
}

bool has_letter(std::string_view s) {
  for (char32_t c : text::to_u32(s))
    if ((c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) || text::is_alphabetic(c))
      return true;
  return false;
}

std::string joined(const std::vector<asr::Token>& tokens) {
  std::string s;
  for (const auto& t : tokens) s += t.text;
  return s;
}

bool starts_new_word(const asr::Token& t) { return !t.text.empty() && t.text.front() == ' '; }

// Words as runs of tokens: a token with a leading space starts one.
template <class F>
void each_word(const std::vector<asr::Token>& tokens, F&& f) {
  std::size_t from = 0;
  for (std::size_t i = 1; i <= tokens.size(); ++i)
    if (i == tokens.size() || starts_new_word(tokens[i])) {
      f(std::span<const asr::Token>(tokens).subspan(from, i - from));
      from = i;
    }
}

double seconds_of(std::size_t samples) { return double(samples) / double(Reverse::kSecond); }

bool tests_pass(const std::vector<asr::Token>& tokens) {
  return token_test(tokens) || word_test(tokens);
}

bool parakeet_served(std::string_view language) {
  return core::for_language(language) != core::Family::Whisper;
}

bool written_in_any(std::string_view t, std::string_view p) {
  for (std::string_view l : {"en", "ko", "es", "zh", "ja"})
    if (l != p && asr::written_in(t, l)) return true;
  return false;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> scored_words(const std::vector<asr::Token>& tokens,
                                                     float threshold) {
  std::uint64_t counted = 0, low = 0;
  if (tokens.empty()) return {0, 0};
  each_word(tokens, [&](std::span<const asr::Token> word) {
    std::optional<float> score;
    for (const auto& t : word)
      if (t.logprob && has_letter_or_digit(t.text)) score = std::min(score.value_or(*t.logprob), *t.logprob);
    if (!score) return;
    ++counted;
    if (*score < threshold) ++low;
  });
  return {counted, low};
}

std::uint64_t words(const std::vector<asr::Token>& tokens) {
  std::uint64_t n = 0;
  if (tokens.empty()) return 0;
  each_word(tokens, [&](std::span<const asr::Token> word) {
    if (std::ranges::any_of(word, [](const auto& t) { return has_letter_or_digit(t.text); })) ++n;
  });
  return n;
}

bool token_test(const std::vector<asr::Token>& tokens, float threshold) {
  std::uint64_t scored = 0, low = 0;
  for (const auto& t : tokens)
    if (t.logprob) {
      ++scored;
      if (*t.logprob < threshold) ++low;
    }
  return scored >= 3 && 3 * low >= scored;
}

bool word_test(const std::vector<asr::Token>& tokens, float threshold) {
  auto [counted, low] = scored_words(tokens, threshold);
  return counted >= 3 && 3 * low >= counted;
}

bool unclear(const std::vector<asr::Token>& tokens) {
  if (tokens.empty() || token_test(tokens)) return true;
  return std::ranges::none_of(tokens, [](const auto& t) { return has_letter_or_digit(t.text); });
}

bool wordless(const std::vector<asr::Token>& tokens, double seconds) {
  return seconds >= 3.0 &&
         std::ranges::none_of(tokens, [](const auto& t) { return has_letter_or_digit(t.text); });
}

bool foreign(const std::vector<asr::Token>& tokens) { return tests_pass(tokens); }

bool doubted_unheard(const std::vector<asr::Token>& tokens, std::string_view language) {
  if (tests_pass(tokens)) return true;
  if (language != "en") return false;
  auto [counted, low] = scored_words(tokens, -0.2f);
  return counted <= 2 && counted >= 1 && 3 * low >= counted;
}

bool doubted_while_loading(const core::PairPack& pack, const core::Accelerator& accelerator,
                           const std::vector<asr::Token>& tokens, double seconds) {
  return pack.target == "en" && core::is_cpu(accelerator) && seconds > double(words(tokens)) &&
         seconds >= 1.5;
}

bool identified_when_dropping(const std::vector<asr::Token>& tokens, std::string_view language,
                              std::size_t samples) {
  if (language != "en") return tests_pass(tokens);
  if (token_test(tokens)) return true;
  auto [counted, low] = scored_words(tokens, -0.2f);
  if (counted >= 1 && 3 * low >= counted) return true;
  return asr::looks_sparse(joined(tokens), samples);
}

bool written_unlike(const std::vector<asr::Token>& tokens, std::string_view language) {
  if (!parakeet_served(language)) return false;
  auto p = spoken::primary(language);
  auto t = joined(tokens);
  return asr::outside_latin(t) || asr::written_in_english(t, p) || written_in_any(t, p);
}

bool surely_written_unlike(const std::vector<asr::Token>& tokens, std::string_view language) {
  if (!parakeet_served(language)) return false;
  auto p = spoken::primary(language);
  auto t = joined(tokens);
  std::size_t kept = 0, outside = 0;
  std::string piece;
  auto flush = [&] {
    if (has_letter(piece)) {
      ++kept;
      if (asr::outside_latin(piece)) ++outside;
    }
    piece.clear();
  };
  for (std::size_t at = 0; at < t.size();) {
    std::size_t from = at;
    if (text::is_white_space(text::next_char(t, at)))
      flush();
    else
      piece.append(t, from, at - from);
  }
  flush();
  return 2 * outside > kept || written_in_any(t, p);
}

bool partly_unclear(const std::vector<asr::Token>& tokens, float split, float total) {
  auto cut = std::ranges::partition_point(tokens, [&](const auto& t) { return t.time < split; });
  std::vector<asr::Token> first(tokens.begin(), cut), second(cut, tokens.end());
  auto doubtful = [](const std::vector<asr::Token>& part, double seconds) {
    return unclear(part) || tests_pass(part) || seconds > double(words(part));
  };
  return doubtful(first, split) != doubtful(second, total - split);
}

std::optional<float> reply_cut(const std::vector<asr::Token>& tokens, double seconds) {
  std::vector<std::pair<float, float>> list;  // (start, score)
  each_word(tokens, [&](std::span<const asr::Token> word) {
    std::optional<float> start;
    float score = 0;
    bool any = false;
    for (const auto& t : word)
      if (has_letter_or_digit(t.text)) {
        if (!start) start = t.time;
        float s = t.logprob.value_or(0.0f);
        score = any ? std::min(score, s) : s;
        any = true;
      }
    if (start) list.emplace_back(*start, score);
  });
  auto good = [](const auto& w) { return w.second >= -0.5f; };
  auto k = std::ranges::find_if(list, good);
  if (k != list.end()) {
    float cut = k->first - 0.12f;
    std::size_t count = std::size_t(list.end() - k);
    std::size_t fine = std::size_t(std::count_if(k, list.end(), good));
    if (cut >= 1.5f && 3 * fine >= 2 * count) return cut;
  }
  auto j = std::ranges::find_if(list.rbegin(), list.rend(), good);
  if (j != list.rend()) {
    float cut = j->first + 0.4f;
    auto upto = j.base();
    std::size_t count = std::size_t(upto - list.begin());
    std::size_t fine = std::size_t(std::count_if(list.begin(), upto, good));
    if (seconds - cut >= 1.5 && 3 * fine >= 2 * count) return cut;
  }
  return std::nullopt;
}

// ---- the Reverse side of judging ----

bool Reverse::plain_words(const std::vector<asr::Token>& tokens, std::string_view said,
                          std::size_t samples) const {
  if (turns || kind == CheckKind::IdentifyOnly || samples < kSecond) return false;
  if (unclear(tokens) || tests_pass(tokens)) return false;
  for (const auto& p : other_packs_)
    if (asr::may_be_written_in(said, p.source)) return false;
  return true;
}

bool Reverse::would_identify(const Hearing& hearing, const std::vector<asr::Token>& tokens,
                             std::string_view said, std::size_t samples) const {
  if (turns || kind == CheckKind::IdentifyOnly || hearing.kind == Hearing::Kind::Other ||
      samples < kSecond)
    return false;
  if (runs_on_ != RunsOn::Cpu) {
    if (tests_pass(tokens)) return true;
    for (const auto& p : other_packs_)
      if (asr::may_be_written_in(said, p.source)) return true;
  }
  if (hearing.kind == Hearing::Kind::Unknown) {
    double seconds = seconds_of(samples);
    return wordless(tokens, seconds) || doubts(tokens, seconds);
  }
  return false;
}

bool Reverse::doubts(const std::vector<asr::Token>& tokens, double seconds) const {
  if (unclear(tokens)) return true;
  switch (runs_on_) {
    case RunsOn::Cpu:
      return pack_.target == "en" && seconds >= 1.5 && seconds > double(words(tokens));
    case RunsOn::CpuBeside:
      return tests_pass(tokens);
    case RunsOn::Gpu:
      break;
  }
  return false;
}

std::optional<std::string> Reverse::answered_about(Samples audio) {
  if (!asking_) return std::nullopt;
  auto print = asking_->fingerprint;
  auto answer = settle(std::nullopt);
  if (answer && print == Fingerprint::of(audio) && answer->kind == Hearing::Kind::Other)
    return answer->language;
  return std::nullopt;
}

std::optional<std::string> Reverse::hears_foreign(Samples audio) {
  if (audio.size() < kSecond) return std::nullopt;
  if (asking_)
    if (auto language = answered_about(audio)) return language;
  auto languages = check_languages();
  auto started = clock_->now();
  auto print = Fingerprint::of(audio);
  std::optional<std::string> language;
  if (!on_cpu()) {
    auto tail = audio.size() > kThreeSeconds ? audio.subspan(audio.size() - kThreeSeconds) : audio;
    auto ask_once = [&](Samples a) -> std::optional<std::string> {
      auto guess = recognizer_->identify(a);
      if (!guess || !*guess) return std::nullopt;
      for (const auto& l : languages)
        if (core::names_at(**guess, l, 0.5f)) return l;
      return std::nullopt;
    };
    language = ask_once(tail);
    if (language && audio.size() > kThreeSeconds && ask_once(audio) != language) language.reset();
  } else {
    auto guess = recognizer_->identify(audio);
    std::optional<asr::LanguageGuess> g = guess ? *guess : std::nullopt;
    for (const auto& l : languages)
      if (g && core::names_at(*g, l, 0.5f)) {
        language = l;
        break;
      }
    last_identified_ = std::pair{print, g};
  }
  (void)record(started, language, clock_->now() - started, print);
  return language;
}

std::optional<std::string> Reverse::hears_garbled(Samples audio) {
  if (kind == CheckKind::IdentifyOnly || audio.size() < kSecond) return std::nullopt;
  if (asking_) {
    auto print = asking_->fingerprint;
    auto answer = settle(std::nullopt);
    if (answer && print == Fingerprint::of(audio))
      return answer->kind == Hearing::Kind::Other ? std::optional(answer->language) : std::nullopt;
  }
  auto [answer, took] = check(audio, clock_->now(), true);
  (void)took;
  if (answer.kind == Hearing::Kind::Other) return answer.language;
  return std::nullopt;
}

std::optional<std::string> Reverse::hears_doubted(Hearing& hearing,
                                                  const std::vector<asr::Token>& tokens,
                                                  std::string_view said, Samples audio) {
  if (turns || kind == CheckKind::IdentifyOnly) return std::nullopt;
  if (hearing.kind == Hearing::Kind::Other) return hearing.language;
  auto print = Fingerprint::of(audio);
  if (hearing.kind == Hearing::Kind::Unknown && asking_ && asking_->fingerprint == print) {
    auto settled = settle(Duration::zero());
    if (prepared_ && prepared_->fingerprint == print) {
      if (auto from = prepared_check(audio, clock_->now())) hearing = *from;
    } else if (settled) {
      hearing = *settled;
    }
    if (hearing.kind == Hearing::Kind::Other) return hearing.language;
  }
  double seconds = seconds_of(audio.size());
  if (runs_on_ != RunsOn::Cpu) {
    bool written = std::ranges::any_of(
        other_packs_, [&](const auto& p) { return asr::may_be_written_in(said, p.source); });
    if (tests_pass(tokens) || written) return hears_foreign(audio);
  }
  if (kind == CheckKind::Pair && written_unlike(tokens, pack_.target)) return hears_foreign(audio);
  if (runs_on_ == RunsOn::Cpu && tests_pass(tokens)) {
    if (last_identified_ && last_identified_->first == print)
      for (const auto& l : check_languages())
        if (last_identified_->second && core::names_at(*last_identified_->second, l, 0.5f)) return l;
    if (hearing.kind == Hearing::Kind::Unknown && doubts(tokens, seconds)) return hears_foreign(audio);
    return std::nullopt;
  }
  if (hearing.kind == Hearing::Kind::Unknown && doubts(tokens, seconds)) return hears_garbled(audio);
  return std::nullopt;
}

bool Reverse::looks_neither(const std::vector<asr::Token>& tokens, std::size_t samples,
                            const std::vector<std::string>& languages) const {
  bool long_enough = samples >= kSecond;
  if (tests_pass(tokens)) return !turns && runs_on_ != RunsOn::Cpu && long_enough;
  const std::string language = languages.empty() ? std::string() : languages.front();
  if (!languages.empty() && kind == CheckKind::IdentifyOnly) {
    if (turns || runs_on_ == RunsOn::Cpu) return false;
    if (long_enough && identified_when_dropping(tokens, language, samples)) return true;
    return written_unlike(tokens, language) && long_enough;
  }
  if (languages.empty() || turns || runs_on_ == RunsOn::Cpu) return false;
  return written_unlike(tokens, language) && long_enough;
}

bool Reverse::names_neither(const std::optional<asr::LanguageGuess>& guess,
                            const std::vector<std::string>& languages) const {
  if (!guess || guess->probability < 0.8f) return false;
  for (const auto& l : check_languages())
    if (core::same_language(guess->language, l)) return false;
  return std::ranges::none_of(languages,
                              [&](const auto& l) { return core::same_language(guess->language, l); });
}

bool Reverse::hears_neither(const std::vector<asr::Token>& tokens, Samples audio,
                            const std::vector<std::string>& languages) {
  if (!looks_neither(tokens, audio.size(), languages)) return false;
  std::optional<asr::LanguageGuess> guess;
  auto print = Fingerprint::of(audio);
  if (last_identified_ && last_identified_->first == print) {
    guess = std::exchange(last_identified_, std::nullopt)->second;
  } else {
    if (asking_) (void)settle(std::nullopt);
    auto started = clock_->now();
    auto g = recognizer_->identify(audio);
    if (g) guess = *g;
    slow_pause(started, clock_->now() - started);
  }
  return names_neither(guess, languages);
}

bool Reverse::drops_romanized(const Hearing& hearing, std::string_view said) const {
  if (turns || kind == CheckKind::IdentifyOnly || hearing.kind == Hearing::Kind::Other ||
      other_packs_.empty())
    return false;
  return std::ranges::any_of(other_packs_,
                             [&](const auto& p) { return asr::romanized(said, p.source); });
}

Hearing Reverse::hears_continued(const Hearing& hearing, std::uint64_t start, Samples audio) {
  if (other_side_ended && *other_side_ended == start && hearing.kind == Hearing::Kind::Unknown &&
      !turns && kind != CheckKind::IdentifyOnly && runs_on_ != RunsOn::CpuBeside &&
      audio.size() >= kSecond) {
    auto language = hears_garbled(audio);
    return language ? Hearing::other(*language) : Hearing::no();
  }
  return hearing;
}

}  // namespace lumra::engine::listen::check
