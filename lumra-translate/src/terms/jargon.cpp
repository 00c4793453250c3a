#include "lumra/translate/terms/jargon.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

#include "lumra/base/text.hpp"
#include "lumra/translate/terms/match.hpp"

namespace lumra::translate::terms::jargon {

namespace text = base::text;

namespace {

bool is_hangul(char32_t c) { return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x3131 && c <= 0x318E); }

bool is_word_char(char32_t c) { return text::is_alphanumeric(c); }

void push_word(std::vector<Word>& out, std::string_view s, std::size_t start, std::size_t end) {
  while (start < end) {
    std::size_t next = start;
    if (!joiner(text::next_char(s, next))) break;
    start = next;
  }
  while (end > start) {
    std::size_t back = end;
    if (!joiner(text::prev_char(s, back))) break;
    end = back;
  }
  if (end > start) out.push_back(Word{s.substr(start, end - start), start});
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool overlaps(const Hit& a, const Hit& b) { return a.first <= b.last && b.first <= a.last; }

}  // namespace

bool joiner(char32_t c) {
  switch (c) {
    case U'&':
    case U'\'':
    case U'+':
    case U'-':
    case U'.':
    case U'/':
    case U'_':
    case U'\u2019':
      return true;
    default:
      return false;
  }
}

std::vector<Word> words(std::string_view s) {
  std::vector<Word> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    if (!is_word_char(text::next_char(s, pos))) continue;
    std::size_t end = pos;
    while (end < s.size()) {
      std::size_t next = end;
      const char32_t c = text::next_char(s, next);
      if (!is_word_char(c) && !joiner(c)) break;
      end = next;
    }
    push_word(out, s, start, end);
    pos = end;
  }
  return out;
}

bool exact(std::string_view word) {
  std::size_t letters = 0;
  std::size_t uppers = 0;
  std::size_t alnum = 0;
  std::size_t pos = 0;
  while (pos < word.size()) {
    const char32_t c = text::next_char(word, pos);
    if (text::is_alphabetic(c)) {
      ++letters;
      if (text::is_uppercase(c)) ++uppers;
    }
    if (text::is_alphanumeric(c)) ++alnum;
  }
  if (letters == 0) return false;
  return uppers >= 2 || (letters == 1 && uppers == 1 && alnum >= 2);
}

std::vector<Pat> compile(std::string_view form, bool always_prefix) {
  std::vector<Pat> out;
  for (const Word& w : words(form)) {
    Pat p;
    if (has_hangul(w.text)) {
      p.kind = Pat::Kind::Korean;
      p.word = std::string(w.text);
      p.prefix = always_prefix || text::char_count(w.text) > 2;
    } else if (exact(w.text)) {
      p.kind = Pat::Kind::Exact;
      p.word = std::string(w.text);
    } else {
      p.kind = Pat::Kind::Lower;
      p.word = text::lower(w.text);
    }
    out.push_back(std::move(p));
  }
  return out;
}

struct Prepared {
  explicit Prepared(std::string_view w, std::size_t at = 0, bool split = true)
      : text(w), start(at), chars(text::char_count(w)), lower(text::lower(w)) {
    if (!split) return;
    // A Latin term with a Korean particle on it: the part before the Hangul.
    std::size_t pos = 0;
    std::size_t cut = std::string_view::npos;
    while (pos < w.size()) {
      const std::size_t here = pos;
      const bool hangul = is_hangul(text::next_char(w, pos));
      if (cut == std::string_view::npos) {
        if (hangul) cut = here;
      } else if (!hangul) {
        return;
      }
    }
    if (cut != std::string_view::npos && cut > 0) {
      latin = std::make_unique<Prepared>(w.substr(0, cut), at, false);
    }
  }

  const std::vector<std::string>& forms() const {
    if (!forms_) forms_ = terms::forms(lower);
    return *forms_;
  }
  const std::vector<std::string>& stems() const {
    if (!stems_) stems_ = korean_stems(text);
    return *stems_;
  }

  std::string_view text;
  std::size_t start;
  std::size_t chars;
  std::string lower;
  std::unique_ptr<Prepared> latin;  // the Latin head of a word that ends in Hangul

 private:
  mutable std::optional<std::vector<std::string>> forms_, stems_;
};

namespace {

std::optional<std::size_t> match(const Pat& pattern, const Prepared& word, bool last) {
  if (pattern.kind == Pat::Kind::Korean) {
    if (word.chars == text::char_count(pattern.word)) {
      if (word.text == pattern.word) return word.text.size();
      return std::nullopt;
    }
    if (!last) return std::nullopt;
    if (contains(word.stems(), pattern.word)) return pattern.word.size();
    if (pattern.prefix && word.text.starts_with(pattern.word)) return pattern.word.size();
    return std::nullopt;
  }
  if (last && word.latin) return match(pattern, *word.latin, true);
  if (pattern.kind == Pat::Kind::Exact) {
    if (word.text == pattern.word) return word.text.size();
    if (last && word.text.starts_with(pattern.word)) {
      const std::string_view tail = word.text.substr(pattern.word.size());
      if (tail == "s" || tail == "'s" || tail == "\u2019s") return word.text.size();
    }
    return std::nullopt;
  }
  if (word.lower == pattern.word) return word.text.size();
  if (last && contains(word.forms(), pattern.word)) return word.text.size();
  return std::nullopt;
}

std::vector<Prepared> prepare(const std::vector<Word>& words) {
  std::vector<Prepared> out;
  out.reserve(words.size());
  for (const Word& w : words) out.emplace_back(w.text, w.start);
  return out;
}

}  // namespace

std::optional<std::size_t> word_match(const Pat& pattern, std::string_view word, bool last) {
  return match(pattern, Prepared(word), last);
}

Jargon::Jargon(std::vector<Term> terms) {
  for (Term& t : terms) {
    if (text::trim(t.term).empty()) continue;
    Compiled c;
    auto said = compile(t.term, false);
    if (!said.empty()) c.said.push_back(std::move(said));
    for (const auto& f : t.said_forms) {
      auto pats = compile(f, false);
      if (!pats.empty()) c.said.push_back(std::move(pats));
    }
    for (const auto& f : t.shown_forms) {
      auto pats = compile(f, true);
      if (!pats.empty()) c.shown.push_back(std::move(pats));
    }
    c.hangul = has_hangul(t.term);
    c.term = std::move(t.term);
    compiled_.push_back(std::move(c));
  }
}

std::vector<Hit> Jargon::hits(const std::vector<Prepared>& text_words,
                              const std::vector<std::size_t>& terms, bool use_said) const {
  std::vector<Hit> found;
  // Terms take part in compiled order, whatever order the pass lists them in.
  std::vector<std::size_t> order = terms;
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  for (std::size_t t : order) {
    const Compiled& c = compiled_[t];
    for (const auto& pats : use_said ? c.said : c.shown) {
      const std::size_t n = pats.size();
      if (n == 0 || n > text_words.size()) continue;
      for (std::size_t i = 0; i + n <= text_words.size(); ++i) {
        std::optional<std::size_t> covered;
        std::size_t k = 0;
        for (; k < n; ++k) {
          covered = match(pats[k], text_words[i + k], k + 1 == n);
          if (!covered) break;
        }
        if (k < n) continue;
        const Prepared& lastw = text_words[i + n - 1];
        found.push_back(Hit{t, i, i + n - 1, text_words[i].start, lastw.start + *covered});
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Hit& a, const Hit& b) {
    if (a.last - a.first != b.last - b.first) return a.last - a.first > b.last - b.first;
    return a.first < b.first;
  });
  std::vector<bool> marked(text_words.size(), false);
  std::vector<Hit> kept;
  for (const Hit& h : found) {
    bool free = true;
    for (std::size_t k = h.first; k <= h.last && free; ++k) free = !marked[k];
    if (!free) continue;
    for (std::size_t k = h.first; k <= h.last; ++k) marked[k] = true;
    kept.push_back(h);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Hit& a, const Hit& b) { return a.first < b.first; });
  return kept;
}

std::vector<Found> Jargon::find(std::string_view said, std::string_view shown) const {
  std::vector<Found> answer;
  if (compiled_.empty()) return answer;
  const auto said_words = prepare(words(said));
  const auto shown_words = prepare(words(shown));

  std::vector<std::size_t> all(compiled_.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;

  const auto pass_a = hits(said_words, all, true);
  std::vector<std::size_t> said_terms;
  for (const Hit& h : pass_a) {
    if (std::find(said_terms.begin(), said_terms.end(), h.term) == said_terms.end()) {
      said_terms.push_back(h.term);
    }
  }

  std::vector<Hit> shown_list = hits(shown_words, said_terms, true);
  auto term_shown = [&](std::size_t term) {
    return std::any_of(shown_list.begin(), shown_list.end(),
                       [&](const Hit& h) { return h.term == term; });
  };
  auto overlaps_shown = [&](const Hit& h) {
    return std::any_of(shown_list.begin(), shown_list.end(),
                       [&](const Hit& s) { return overlaps(h, s); });
  };

  std::vector<std::size_t> missing;
  for (std::size_t t : said_terms) {
    if (!term_shown(t)) missing.push_back(t);
  }
  std::unordered_set<std::size_t> crowded;
  for (const Hit& h : hits(shown_words, missing, false)) {
    if (overlaps_shown(h)) {
      crowded.insert(h.term);
    } else {
      shown_list.push_back(h);
    }
  }
  for (const Hit& h : hits(shown_words, all, true)) {
    if (compiled_[h.term].hangul || overlaps_shown(h) || term_shown(h.term)) continue;
    shown_list.push_back(h);
  }
  std::stable_sort(shown_list.begin(), shown_list.end(),
                   [](const Hit& a, const Hit& b) { return a.first < b.first; });

  auto listed = [&](const std::string& term) {
    return std::any_of(answer.begin(), answer.end(),
                       [&](const Found& f) { return f.term == term; });
  };
  for (const Hit& h : shown_list) {
    const std::string& term = compiled_[h.term].term;
    if (listed(term)) continue;
    Found f;
    f.term = term;
    f.shown = std::string(shown.substr(h.start, h.end - h.start));
    for (const Hit& a : pass_a) {
      if (a.term == h.term) {
        f.said = std::string(said.substr(a.start, a.end - a.start));
        break;
      }
    }
    answer.push_back(std::move(f));
  }
  for (const Hit& a : pass_a) {
    const std::string& term = compiled_[a.term].term;
    if (crowded.contains(a.term) || listed(term)) continue;
    answer.push_back(Found{term, std::string(said.substr(a.start, a.end - a.start)), std::nullopt});
  }
  if (answer.size() > kMaxFound) answer.resize(kMaxFound);
  return answer;
}

}  // namespace lumra::translate::terms::jargon
