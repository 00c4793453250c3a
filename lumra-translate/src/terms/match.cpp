#include <algorithm>
#include <unordered_set>

#include "lumra/base/text.hpp"
#include "lumra/translate/terms/match.hpp"
#include "terms/word_lists.hpp"

namespace lumra::translate::terms {

namespace text = base::text;

namespace {

bool is_joiner(char32_t c) {
  switch (c) {
    case U'#':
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

bool is_sentence_mark(char32_t c) { return c == U'\n' || c == U'!' || c == U'.' || c == U'?'; }

bool is_break(char32_t c) {
  switch (c) {
    case U'(':
    case U')':
    case U'[':
    case U']':
    case U',':
    case U':':
    case U';':
    case U'|':
    case U'"':
    case U'-':
    case U'/':
    case U'\u2013':
    case U'\u2014':
      return true;
    default:
      return false;
  }
}

bool is_hangul(char32_t c) { return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x3131 && c <= 0x318E); }

bool upper_letter(char32_t c) {
  if (c >= U'A' && c <= U'Z') return true;
  return c >= 0xC0 && text::is_alphabetic(c) && text::is_uppercase(c);
}

bool lower_letter(char32_t c) { return text::is_alphabetic(c) && text::is_lowercase(c); }

}  // namespace

bool has_hangul(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (is_hangul(text::next_char(s, pos))) return true;
  }
  return false;
}

bool begins_upper(std::string_view s) {
  if (s.empty()) return false;
  std::size_t pos = 0;
  return upper_letter(text::next_char(s, pos));
}

std::vector<Word> words(std::string_view source) {
  std::vector<Word> out;
  std::size_t stretch_start = 0;  // end of the previous kept word
  std::size_t pos = 0;
  while (pos < source.size()) {
    std::size_t start = pos;
    char32_t c = text::next_char(source, pos);
    if (!text::is_alphanumeric(c)) continue;
    // [start, pos) grows over letters, numbers and joiners.
    std::size_t end = pos;
    while (end < source.size()) {
      std::size_t next = end;
      char32_t d = text::next_char(source, next);
      if (!text::is_alphanumeric(d) && !is_joiner(d)) break;
      end = next;
    }
    pos = end;
    // A word begins at a letter or number, so only its end can hold joiners.
    while (end > start) {
      std::size_t back = end;
      if (!is_joiner(text::prev_char(source, back))) break;
      end = back;
    }
    Word w;
    w.written = std::string(source.substr(start, end - start));
    w.lower = text::lower(w.written);
    std::string_view stretch = source.substr(stretch_start, start - stretch_start);
    bool sentence = out.empty();
    bool brk = false;
    std::size_t sp = 0;
    while (sp < stretch.size()) {
      char32_t d = text::next_char(stretch, sp);
      sentence = sentence || is_sentence_mark(d);
      brk = brk || is_break(d);
    }
    w.starts_sentence = sentence;
    w.after_break = brk;
    out.push_back(std::move(w));
    stretch_start = end;
  }
  return out;
}

std::vector<std::string> forms(std::string_view word) {
  std::vector<std::string> out;
  out.emplace_back(word);
  auto add = [&](std::string candidate) {
    if (text::char_count(candidate) < 3) return;
    if (std::find(out.begin(), out.end(), candidate) != out.end()) return;
    out.push_back(std::move(candidate));
  };
  auto without = [&](std::size_t n) { return std::string(word.substr(0, word.size() - n)); };
  auto from_stem = [&](std::string_view stem) {
    add(std::string(stem));
    add(std::string(stem) + "e");
    if (stem.size() >= 2) {
      std::size_t p = stem.size();
      const char32_t last = text::prev_char(stem, p);
      std::size_t q = p;
      if (q > 0) {
        const char32_t before = text::prev_char(stem, q);
        const bool vowel =
            last == U'a' || last == U'e' || last == U'i' || last == U'o' || last == U'u';
        if (before == last && !vowel) add(std::string(stem.substr(0, p)));
      }
    }
  };
  if (word.ends_with("'s")) add(without(2));
  if (word.ends_with("\u2019s")) add(without(4));
  if (word.ends_with("ies")) add(without(3) + "y");
  if (word.ends_with("es")) add(without(2));
  if (word.ends_with("s") && !word.ends_with("ss")) add(without(1));
  if (word.ends_with("ied")) add(without(3) + "y");
  if (word.ends_with("ed")) from_stem(word.substr(0, word.size() - 2));
  if (word.ends_with("ing")) from_stem(word.substr(0, word.size() - 3));
  return out;
}

std::vector<std::string> korean_stems(std::string_view word) {
  std::vector<std::string> first;
  if (!has_hangul(word)) return first;
  const auto& particles = korean_particles().words;
  auto strip = [&](std::string_view w, std::string_view particle) -> std::string_view {
    if (!w.ends_with(particle)) return {};
    std::string_view rest = w.substr(0, w.size() - particle.size());
    // Two characters at least; checked without counting past the second.
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < rest.size() && count < 2) {
      text::next_char(rest, pos);
      ++count;
    }
    return count < 2 ? std::string_view() : rest;
  };
  for (const auto& particle : particles) {
    std::string_view rest = strip(word, particle);
    if (rest.empty()) continue;
    if (std::find(first.begin(), first.end(), rest) == first.end()) first.emplace_back(rest);
  }
  std::vector<std::string> second;
  for (std::size_t i = 0; i < first.size(); ++i) {
    const std::string stem = first[i];
    for (const auto& particle : particles) {
      std::string_view rest = strip(stem, particle);
      if (rest.empty()) continue;
      if (std::find(first.begin(), first.end(), rest) != first.end()) continue;
      if (std::find(second.begin(), second.end(), rest) != second.end()) continue;
      second.emplace_back(rest);
    }
  }
  for (auto& s : second) first.push_back(std::move(s));
  return first;
}

bool is_acronym(std::string_view word) {
  std::size_t alnum = 0;
  bool cased = false;
  std::size_t pos = 0;
  while (pos < word.size()) {
    const char32_t c = text::next_char(word, pos);
    if (lower_letter(c)) return false;
    if (text::is_alphanumeric(c)) ++alnum;
    // Hangul, kana and Han have no case, so a word of them alone is never an acronym.
    if (text::is_alphabetic(c) && (text::is_uppercase(c) || text::general_category(c) == "Lt")) {
      cased = true;
    }
  }
  return alnum >= 2 && cased;
}

bool is_name_word(std::string_view word) {
  if (word.empty()) return false;
  std::size_t pos = 0;
  if (!upper_letter(text::next_char(word, pos))) return false;
  bool has_lower = false;
  pos = 0;
  while (pos < word.size()) {
    const char32_t c = text::next_char(word, pos);
    if (lower_letter(c)) has_lower = true;
    if (!text::is_alphabetic(c) && c != U'\'' && c != U'\u2019' && c != U'-') return false;
  }
  return has_lower;
}

bool no_targets(const Entry&) { return false; }
bool all_targets(const Entry&) { return true; }
bool pack_targets(const Entry& e) {
  return e.name && !e.name->common && !e.name->ko_word && text::char_count(e.target) >= 2;
}

namespace {

bool acronym_or_plural(std::string_view written) {
  if (is_acronym(written)) return true;
  return written.ends_with('s') && is_acronym(written.substr(0, written.size() - 1));
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

const std::vector<std::uint32_t>& empty_list() {
  static const std::vector<std::uint32_t> empty;
  return empty;
}

}  // namespace

Compiled::Compiled(std::vector<Entry> entries, TargetFilter filter) : entries_(std::move(entries)) {
  auto add = [&](Pattern p, const std::vector<std::string>& keys) {
    const auto index = static_cast<std::uint32_t>(patterns_.size());
    patterns_.push_back(std::move(p));
    for (const auto& key : keys) {
      auto& list = index_[key];
      list.push_back(index);
    }
  };
  auto written_pattern = [&](std::string_view s, std::uint32_t i, bool strict) {
    const auto tokens = words(s);
    if (tokens.empty()) return;
    Pattern p;
    p.entry = i;
    p.proper = strict;
    for (const auto& t : tokens) {
      const bool exact = strict || acronym_or_plural(t.written);
      p.exact_case.push_back(exact);
      p.words.push_back(exact ? t.written : t.lower);
    }
    add(std::move(p),
        tokens.size() == 1 ? forms(tokens[0].lower) : std::vector<std::string>{tokens[0].lower});
  };
  auto lower_pattern = [&](std::string_view s, std::uint32_t i, bool heard, bool korean) {
    const auto tokens = words(s);
    if (tokens.empty()) return;
    Pattern p;
    p.entry = i;
    p.heard = heard;
    p.korean = korean;
    for (const auto& t : tokens) {
      p.words.push_back(t.lower);
      p.exact_case.push_back(false);
    }
    add(std::move(p), {tokens[0].lower});
  };

  for (std::size_t n = 0; n < entries_.size(); ++n) {
    const auto i = static_cast<std::uint32_t>(n);
    const Entry& e = entries_[n];
    if (filter(e) && e.target != e.source && has_hangul(e.target)) {
      lower_pattern(e.target, i, false, true);
    }
    const bool strict = (e.name && e.name->common) || e.everyday;
    written_pattern(e.source, i, strict);
    for (const auto& v : e.variants) written_pattern(v, i, strict);
    for (const auto& m : e.misheard) lower_pattern(m, i, true, false);
    if (e.name && e.name->by_sound && is_name_word(e.source)) {
      std::string lower = text::lower(e.source);
      std::string key = sound_key(lower);
      name_index_[key].push_back(static_cast<std::uint32_t>(names_.size()));
      names_.push_back(SoundName{i, std::move(lower), std::move(key)});
    }
  }
}

const std::vector<std::uint32_t>& Compiled::lookup(std::string_view key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? empty_list() : it->second;
}

const std::vector<std::uint32_t>& Compiled::names_with_key(std::string_view key) const {
  const auto it = name_index_.find(key);
  return it == name_index_.end() ? empty_list() : it->second;
}

bool Compiled::matches_at(const Pattern& pattern, const std::vector<Word>& tokens,
                          std::size_t at) const {
  const std::size_t n = pattern.words.size();
  if (n == 0 || at > tokens.size() || tokens.size() - at < n) return false;
  if (pattern.proper && tokens[at].starts_sentence) return false;
  for (std::size_t j = 0; j < n; ++j) {
    const Word& token = tokens[at + j];
    const std::string& want = pattern.words[j];
    const bool last = j + 1 == n;
    if (pattern.korean) {
      if (token.lower == want) continue;
      if (last && contains(korean_stems(token.lower), want)) continue;
      return false;
    }
    const std::string& got = pattern.exact_case[j] ? token.written : token.lower;
    if (got == want) continue;
    if (pattern.heard || !last) return false;
    if (contains(korean_stems(got), want)) continue;
    if (contains(forms(got), want)) continue;
    if (!pattern.exact_case[j] && contains(forms(want), got)) continue;
    return false;
  }
  return true;
}

std::vector<Hit> Compiled::hits(const std::vector<Word>& tokens) const {
  std::vector<Hit> out;
  if (patterns_.empty()) return out;
  std::unordered_set<std::uint32_t> tried;
  for (std::size_t p = 0; p < tokens.size(); ++p) {
    tried.clear();
    for (const auto& key : forms(tokens[p].lower)) {
      for (std::uint32_t idx : lookup(key)) {
        if (!tried.insert(idx).second) continue;
        const Pattern& pat = patterns_[idx];
        if (matches_at(pat, tokens, p)) {
          out.emplace_back(!pat.heard, static_cast<std::uint32_t>(pat.words.size()), idx,
                           static_cast<std::uint32_t>(p));
        }
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Hit& a, const Hit& b) {
    if (std::get<0>(a) != std::get<0>(b)) return !std::get<0>(a);
    if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) > std::get<1>(b);
    return std::get<3>(a) < std::get<3>(b);
  });
  return out;
}

std::vector<Hit> claim(const std::vector<Hit>& sorted, std::size_t token_count) {
  std::vector<bool> flagged(token_count, false);
  std::vector<Hit> accepted;
  for (const Hit& h : sorted) {
    const std::size_t p = std::get<3>(h);
    const std::size_t n = std::get<1>(h);
    if (p + n > token_count) continue;
    bool free = true;
    for (std::size_t k = p; k < p + n && free; ++k) free = !flagged[k];
    if (!free) continue;
    for (std::size_t k = p; k < p + n; ++k) flagged[k] = true;
    accepted.push_back(h);
  }
  return accepted;
}

}  // namespace lumra::translate::terms
