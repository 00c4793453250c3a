#include <algorithm>
#include <string>

#include "checks/lists.hpp"
#include "checks/util.hpp"
#include "lumra/base/saturating.hpp"
#include "lumra/translate/checks/negation.hpp"

namespace lumra::translate::checks::negation {
namespace {

using base::sat_sub;

constexpr std::string_view kFile = "checks-negation.json";

struct Lists {
  List eop_stems = string_list(kFile, "korean_eop_stems");
  List eop_particles = string_list(kFile, "korean_eop_particles");
  List an_continuations = string_list(kFile, "korean_an_continuations");
  List negation_parts = string_list(kFile, "korean_negation_parts");
  List prohibitive_after_ji = string_list(kFile, "korean_prohibitive_after_ji");
  List lack = string_list(kFile, "korean_lack");
  List only_exceptions = string_list(kFile, "korean_only_exceptions");
  List stem_change_phrases = string_list(kFile, "pair_stem_change_phrases");
  List stem_change_words = string_list(kFile, "pair_stem_change_words");
  List stem_endless_phrases = string_list(kFile, "pair_stem_endless_phrases");
  List stem_certain_phrases = string_list(kFile, "pair_stem_certain_phrases");
  List denial_nouns = string_list(kFile, "pair_denial_nouns");
  List negators = string_list(kFile, "pair_negators");
  List denial_verbs = string_list(kFile, "pair_denial_verbs");
  List korean_denials = string_list(kFile, "pair_korean_denials");
  List must_continuations = string_list(kFile, "pair_must_continuations");
};

const Lists& lists() {
  static const Lists l;
  return l;
}

bool follows_ji(const std::vector<std::string_view>& w, std::size_t i) {
  return i > 0 && w[i - 1].size() >= 3 && w[i - 1].ends_with("지");
}

// Walks Korean words one at a time; the skip flag of X밖에 없다 carries across words.
struct KoreanCounter {
  std::size_t negations = 0;
  std::size_t soft = 0;
  bool skip = false;

  // Word i of w, where n words make up the text being counted.
  void step(const std::vector<std::string_view>& w, std::size_t i, std::size_t n) {
    const Lists& l = lists();
    std::string_view word = w[i];
    if (positive_eop(w, i)) {
      ++soft;
      return;
    }
    if (is_negation(w, i, n, l)) {
      if (skip)
        skip = false;
      else
        ++negations;
      return;
    }
    if (contains_any(word, l.lack)) {
      ++soft;
      return;
    }
    std::string_view stem;
    bool only = false;
    if (word.size() > std::string_view("밖에는").size() && word.ends_with("밖에는")) {
      stem = word.substr(0, word.size() - std::string_view("밖에는").size());
      only = true;
    } else if ((word.ends_with("밖에") || word.ends_with("밖엔")) && word.size() > 6) {
      stem = word.substr(0, word.size() - 6);
      only = true;
    }
    if (only && !one_of(stem, l.only_exceptions)) skip = true;
  }

  static bool is_negation(const std::vector<std::string_view>& w, std::size_t i, std::size_t n,
                          const Lists& l) {
    std::string_view word = w[i];
    if (word == "안") return true;
    if (word.size() >= 4 && word.starts_with("안") &&
        starts_with_any(word.substr(3), l.an_continuations))
      return true;
    if (word.size() >= 3 && word.starts_with("못")) return true;
    if (contains_any(word, l.negation_parts)) {
      bool opening_ani = i == 0 && n > 1 && word == "아니";
      bool or_else = false;
      if (word == "아니면") {
        or_else = i == 0 || w[i - 1].size() < 3 ||
                  (!w[i - 1].ends_with("이") && !w[i - 1].ends_with("가"));
      }
      bool future_not =
          i >= 2 &&
          (word.starts_with("아니") || word.starts_with("아닙") || word.starts_with("아냐")) &&
          (w[i - 1] == "거" || w[i - 1] == "것") && has_final_rieul(last_char(w[i - 2]));
      if (!opening_ani && !or_else && !future_not) return true;
    }
    if (word.starts_with("마세요")) return true;
    if (starts_with_any(word, l.prohibitive_after_ji) && follows_ji(w, i)) return true;
    return false;
  }
};

Counts korean_of_words(const std::vector<std::string_view>& w) {
  KoreanCounter k;
  for (std::size_t i = 0; i < w.size(); ++i) k.step(w, i, w.size());
  return {k.negations, k.soft};
}

std::vector<std::string> english_words(std::string_view lowered) {
  std::vector<std::string> out;
  for (auto p : cut_nonempty(lowered, [](char32_t c) { return !is_word_char(c); }))
    out.emplace_back(p);
  return out;
}

std::vector<std::string_view> split_spaces(std::string_view s) {
  std::vector<std::string_view> out;
  for (auto p : cut(s, [](char32_t c) { return c == U' '; })) out.push_back(p);
  return out;
}

// Clauses cut at any of the given characters.
std::vector<std::string_view> clauses(std::string_view s, std::u32string_view cuts,
                                      bool ascii_punct) {
  return cut(s, [&](char32_t c) {
    return (ascii_punct && is_ascii_punct(c)) || cuts.find(c) != std::u32string_view::npos;
  });
}

// J of the double-negative rule: Korean denial words answered by a negation in the same
// clause, each answering word counted once.
std::size_t korean_double_negatives(std::string_view h) {
  const Lists& l = lists();
  std::size_t j = 0;
  for (auto clause : clauses(h, U"。、，…—·", true)) {
    auto w = korean_words(clause);
    std::vector<bool> counted(w.size(), false);
    for (std::size_t a = 0; a < w.size(); ++a) {
      if (w[a].size() < 6 || !starts_with_any(w[a], l.korean_denials)) continue;
      // Counting words a..q is counting a..q-1 and then word q: a denial word is never
      // the bare opening 아니 whose count depends on the number of words.
      std::vector<std::string_view> span(w.begin() + static_cast<std::ptrdiff_t>(a), w.end());
      KoreanCounter k;
      for (std::size_t q = 0; q < span.size(); ++q) {
        std::size_t before = k.negations;
        k.step(span, q, q + 1);
        if (k.negations > before) {
          if (!counted[a + q]) {
            counted[a + q] = true;
            ++j;
          }
          break;
        }
        std::string_view word = span[q];
        bool links = false;
        if (word.size() >= 6 && (word.ends_with("지만") || word.ends_with("는데") ||
                                 word.ends_with("은데") || word.ends_with("면서")))
          links = true;
        if (word.size() >= 3 && word.ends_with("며")) links = true;
        if (word.size() >= 3 && word.ends_with("고")) {
          bool auxiliary = q + 1 < span.size() && span[q + 1].size() >= 3 &&
                           (span[q + 1].starts_with("싶") || span[q + 1].starts_with("있") ||
                            span[q + 1].starts_with("계"));
          if (!auxiliary) links = true;
        }
        if (links) break;
      }
    }
  }
  return j;
}

std::size_t english_double_negatives(std::string_view lowered) {
  const Lists& l = lists();
  std::size_t d = 0;
  for (auto clause : clauses(lowered, U",.:;!?—", false)) {
    auto w = english_words(clause);
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (w[i] == "no" && i + 1 < w.size() && one_of(w[i + 1], l.denial_nouns)) {
        ++d;
        continue;
      }
      bool negator = one_of(w[i], l.negators) || (w[i] == "one" && i > 0 && w[i - 1] == "no") ||
                     (w[i].size() >= 3 && w[i].ends_with("n't"));
      if (!negator) continue;
      for (std::size_t k = i + 1; k <= i + 2 && k < w.size(); ++k) {
        if (one_of(w[k], l.denial_verbs)) {
          ++d;
          break;
        }
      }
    }
  }
  return d;
}

}  // namespace

std::vector<std::string_view> korean_words(std::string_view text) {
  std::vector<std::string_view> out;
  auto pieces = cut(text, [](char32_t c) { return text::is_white_space(c) || is_ascii_punct(c); });
  for (auto p : pieces) {
    auto t = trim_if(p, [](char32_t c) { return !is_alnum(c); });
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

std::optional<std::string_view> positive_eop(const std::vector<std::string_view>& words,
                                             std::size_t index) {
  if (index >= words.size()) return std::nullopt;
  const Lists& l = lists();
  std::string_view word = words[index];
  constexpr std::string_view kEop = "없";
  std::size_t at = word.find(kEop);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view after = word.substr(at + kEop.size());
  if (contains(after, "않") || contains(after, "아니") || contains(after, "못"))
    return std::nullopt;
  if (at == 6 && one_of(word.substr(0, 6), l.eop_stems)) return word.substr(0, 6);
  if (at == 3 && word.substr(0, 3) == "끝") return word.substr(0, 3);
  if (at == 0 && index > 0) {
    std::string_view p = words[index - 1];
    if (p == "새" && index >= 2 && words[index - 2] == "쉴") return p;
    for (const auto& particle : l.eop_particles) {
      if (!p.ends_with(particle)) continue;
      std::string_view stem = p.substr(0, p.size() - particle.size());
      if (stem == "끝" || one_of(stem, l.eop_stems)) return stem;
    }
  }
  return std::nullopt;
}

Counts korean(std::string_view text) { return korean_of_words(korean_words(text)); }

std::pair<Counts, Counts> english_korean(std::string_view e, std::string_view h) {
  const Lists& l = lists();
  Counts en = english(e);
  Counts ko = korean(h);
  std::string lowered = lower_straight(e);
  std::vector<std::string> ew = english_words(lowered);
  std::vector<std::string_view> kw = korean_words(h);
  std::vector<bool> used(ew.size(), false);

  // Positive 없 matched by an English phrase (변함없이 ~ unchanged, 틀림없이 ~ certainly).
  for (std::size_t i = 0; i < kw.size(); ++i) {
    auto stem = positive_eop(kw, i);
    if (!stem) continue;
    const List* phrases = nullptr;
    const List* change_words = nullptr;
    if (*stem == "변함") {
      phrases = &l.stem_change_phrases;
      change_words = &l.stem_change_words;
    } else if (*stem == "끊임") {
      phrases = &l.stem_endless_phrases;
    } else if (*stem == "틀림") {
      phrases = &l.stem_certain_phrases;
    } else {
      continue;
    }
    std::optional<std::size_t> place;
    std::size_t place_len = 0;
    std::string_view found_phrase;
    for (const auto& phrase : *phrases) {
      auto pw = split_spaces(phrase);
      for (std::size_t s = 0; s + pw.size() <= ew.size(); ++s) {
        bool match = true;
        for (std::size_t k = 0; k < pw.size() && match; ++k)
          match = !used[s + k] && ew[s + k] == pw[k];
        if (match) {
          place = s;
          place_len = pw.size();
          break;
        }
      }
      if (place) {
        found_phrase = phrase;
        break;
      }
    }
    bool change = false;
    if (change_words)
      for (const auto& word : ew) change = change || one_of(word, *change_words);
    if (change && !place) {
      ko.plain += 1;
      ko.soft = sat_sub(ko.soft, std::size_t{1});
    } else if (place) {
      for (std::size_t k = 0; k < place_len; ++k) used[*place + k] = true;
      std::size_t p = english(found_phrase).plain;
      std::size_t before = en.plain;
      en.plain = sat_sub(en.plain, p);
      if (!(change && p < before)) ko.soft = sat_sub(ko.soft, std::size_t{1});
    }
  }

  // B instead of A ~ A하지 말고 B.
  std::size_t c = count_of(lowered, "instead of") + count_of(lowered, "rather than");
  std::size_t d = 0;
  for (std::size_t i = 0; i + 1 < kw.size(); ++i)
    if (kw[i].size() >= 3 && kw[i].ends_with("지") && kw[i + 1].size() >= 6 &&
        kw[i + 1].starts_with("말고"))
      ++d;
  ko.plain = sat_sub(ko.plain, std::min(c, d));

  // An opening "No, …" ~ an opening "아니, …", which the Korean count leaves out.
  if (!ew.empty() && ew[0] == "no" && kw.size() >= 2 && kw[0] == "아니")
    en.plain = sat_sub(en.plain, std::size_t{1});

  // "I don't deny it" is positive; so is 반대하지 않아요 against it.
  std::size_t dn = english_double_negatives(lowered);
  if (dn > 0) {
    ko.plain = sat_sub(ko.plain, korean_double_negatives(h));
    en.plain = sat_sub(en.plain, dn);
  }

  // "Not … until" ~ -야 (끝내야 갈 수 있어), unless -야 하다 / -야 되다 (must).
  std::size_t u = 0;
  for (auto sentence : cut(lowered, [](char32_t ch) {
         return ch == U'.' || ch == U'!' || ch == U'?' || ch == U';';
       })) {
    std::size_t n = english(sentence).plain;
    if (n == 0) continue;
    std::size_t until = 0;
    for (const auto& word : english_words(sentence))
      if (word == "until" || word == "till") ++until;
    u += std::min(n, until);
  }
  std::size_t y = 0;
  for (auto clause : clauses(h, U"。…—", true)) {
    auto w = korean_words(clause);
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
      if (!w[i].ends_with("야") && !w[i].ends_with("야만")) continue;
      std::string_view next = w[i + 1];
      if (next.size() < 3 || !starts_with_any(next, l.must_continuations)) ++y;
    }
  }
  std::size_t m = std::min(en.plain, std::min(u, y));
  return {Counts{en.plain - m, en.soft + m}, ko};
}

}  // namespace lumra::translate::checks::negation
