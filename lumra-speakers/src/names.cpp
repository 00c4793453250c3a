#include "lumra/speakers/names.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "sound.hpp"

namespace lumra::speakers {

namespace {

namespace text = base::text;
using base::Regex;
using base::Span;

constexpr std::array<std::string_view, 49> kStopWords = {
    "sure",  "not",      "going",     "just",  "so",   "sorry", "really",  "here",     "the",
    "okay",  "fine",     "good",      "great", "glad", "happy", "excited", "afraid",   "also",
    "still", "actually", "basically", "well",  "it",   "that",  "what",    "where",    "who",
    "why",   "how",      "a",         "an",    "we",   "you",   "they",    "and",      "but",
    "right", "yes",      "yeah",      "no",    "now",  "then",  "there",   "everyone", "everybody",
    "all",   "thanks",   "thank",     "kind"};
constexpr std::array<std::string_view, 12> kGreetings = {
    "hi",      "hey",     "bye",     "hello",    "thank",     "thanks",
    "morning", "evening", "welcome", "congrats", "afternoon", "congratulations"};
constexpr std::array<std::string_view, 14> kFillers = {"ok",   "so",    "uh",    "um",   "oh",
                                                       "ah",   "yes",   "now",   "okay", "well",
                                                       "yeah", "sorry", "right", "great"};
constexpr std::array<std::string_view, 22> kQuestionObjects = {
    "to",   "at",   "by",   "of",   "or",   "is",   "for",  "ask",  "and",  "was",   "met",
    "with", "from", "tell", "call", "ping", "than", "like", "meet", "told", "about", "asked"};
constexpr std::array<std::string_view, 6> kYouWords = {"you",    "your",        "you're",
                                                       "you've", "you\u2019re", "you\u2019ve"};
constexpr std::array<std::string_view, 9> kIForms = {
    "i", "i'm", "i'd", "i'll", "i've", "i\u2019m", "i\u2019d", "i\u2019ll", "i\u2019ve"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

Regex pattern(const char* source) {
  auto compiled = Regex::compile(source);
  if (!compiled) throw std::logic_error("bad built-in pattern: " + compiled.error().message());
  return std::move(*compiled);
}

const Regex& self_intro() {
  static const Regex re = pattern(
      "\\b(?:I['\u2019]m|I am|[Mm]y name is|[Mm]y name['\u2019]s|[Tt]his is)\\s+([A-Z][a-z]+)"
      "|\\b([A-Z][a-z]+) here\\b");
  return re;
}

const Regex& glossary_entry() {
  static const Regex re = pattern("\\b([A-Z][a-z]+(?:[-'][A-Z]?[a-z]+)?)\\s*\\(([^)]+)\\)");
  return re;
}

const Regex& words_pattern() {
  static const Regex re = pattern("[A-Za-z][A-Za-z'\u2019\\-]*");
  return re;
}

bool upper_first(std::string_view word) {
  if (word.empty()) return false;
  std::size_t pos = 0;
  const char32_t c = text::next_char(word, pos);
  return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && text::is_uppercase(c));
}

bool possessive(std::string_view word) { return word.ends_with("'s") || word.ends_with("\u2019s"); }

std::string_view without_possessive(std::string_view word) {
  if (word.size() <= 1) return word;
  if (word.ends_with("'s")) return word.substr(0, word.size() - 2);
  if (word.ends_with("\u2019s")) return word.substr(0, word.size() - 4);
  return word;
}

double ratio(const std::u32string& a, const std::u32string& b) {
  if (a.empty() && b.empty()) return 1.0;
  return 2.0 * static_cast<double>(detail::matched(a, b)) /
         static_cast<double>(a.size() + b.size());
}

bool ends_sentence(std::string_view s) {
  return s.ends_with('.') || s.ends_with('!') || s.ends_with('?');
}

bool all_white(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (!text::is_white_space(text::next_char(s, pos))) return false;
  }
  return true;
}

std::string_view word_at(std::string_view s, const Span& w) { return s.substr(w.start, w.size()); }

bool adjacent(std::string_view s, const Span& first, const Span& second) {
  return all_white(s.substr(first.end, second.start - first.end));
}

bool is_name_word(std::string_view word, const std::vector<std::string>& names) {
  const std::string_view bare = without_possessive(word);
  if (bare.empty() || !upper_first(bare)) return false;
  const std::string lower = text::lower(word);
  if (in(kIForms, lower) || in(kStopWords, lower) || in(kGreetings, lower) || in(kFillers, lower)) {
    return false;
  }
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    const auto parts = text::split_whitespace(name);
    return std::any_of(parts.begin(), parts.end(), [&](auto w) { return is_name(bare, w); });
  });
}

bool equal_ascii_caseless(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

std::string lower_word(std::string_view s, const std::vector<Span>& words, std::size_t i) {
  return text::lower(word_at(s, words[i]));
}

// Whether the window [first, last) is said to the person rather than about them.
bool addressed(std::string_view s, const std::vector<Span>& words, std::size_t first,
               std::size_t last) {
  const std::string_view before = text::trim_end(s.substr(0, words[first].start));
  const std::string_view after = text::trim_start(s.substr(words[last - 1].end));
  std::optional<std::string> prev;
  if (first > 0 && !ends_sentence(before)) prev = lower_word(s, words, first - 1);
  const bool starts_clause = before.empty() || before.ends_with('.') || before.ends_with('?') ||
                             before.ends_with('!') || before.ends_with(',') ||
                             before.ends_with(':') || before.ends_with(';') ||
                             before.ends_with("\u2014") || before.ends_with('-');
  const bool ends_clause = after.empty() || after.starts_with(',') || after.starts_with('?') ||
                           after.starts_with('!') || after.starts_with('.');
  const bool greeted =
      prev && (in(kGreetings, *prev) ||
               (*prev == "you" && first >= 2 && lower_word(s, words, first - 2) == "thank"));
  const bool filler = prev && in(kFillers, *prev);
  const bool you = std::any_of(words.begin(), words.end(), [&](const Span& w) {
    return in(kYouWords, text::lower(word_at(s, w)));
  });
  if (ends_clause && (starts_clause || filler)) return true;
  if (greeted) return true;
  if (after.starts_with('?') && (!prev || !in(kQuestionObjects, *prev))) return true;
  return you && (filler || before.empty() || after.starts_with(','));
}

std::vector<Span> find_words(std::string_view s) {
  std::vector<Span> out;
  for (const auto& m : words_pattern().find_all(s)) out.push_back({m.start(), m.end()});
  return out;
}

}  // namespace

bool is_name(std::string_view word, std::string_view name) {
  const std::string w = text::lower(word);
  const std::string n = text::lower(name);
  if (w == n) return true;
  if (!upper_first(word)) return false;
  const std::u32string wc = text::to_u32(w);
  if (wc.size() <= 2) return false;
  if (in(kStopWords, w) || in(kGreetings, w)) return false;
  if (detail::sound_key(w) != detail::sound_key(n)) return false;
  return ratio(wc, text::to_u32(n)) >= 0.75;
}

double name_similarity(std::string_view a, std::string_view b) {
  const std::string la = text::lower(a);
  const std::string lb = text::lower(b);
  const double r = ratio(text::to_u32(la), text::to_u32(lb));
  return detail::sound_key(la) == detail::sound_key(lb) ? std::max(r, 0.9) : r;
}

std::optional<std::string> intro_name(std::string_view s) {
  for (const auto& m : self_intro().find_all(s)) {
    const std::string_view name = m.group(1) ? m.str(s, 1) : m.str(s, 2);
    if (!in(kStopWords, text::lower(name))) return std::string(name);
  }
  return std::nullopt;
}

bool sounds_like_intro(std::string_view s) { return self_intro().is_match(s); }

std::vector<GlossaryName> glossary_names(std::string_view glossary) {
  std::vector<GlossaryName> out;
  for (const auto& m : glossary_entry().find_all(glossary)) {
    std::string name(m.str(glossary, 1));
    std::string entry = name + "(" + std::string(text::trim(m.str(glossary, 2))) + ")";
    out.push_back({std::move(name), std::move(entry)});
  }
  return out;
}

std::string match_glossary(std::string_view heard, std::string_view glossary,
                           const std::vector<std::string>& taken) {
  const GlossaryName* best = nullptr;
  double best_score = 0;
  const auto people = glossary_names(glossary);
  for (const auto& person : people) {
    if (std::find(taken.begin(), taken.end(), person.entry) != taken.end()) continue;
    const double score = name_similarity(heard, person.name);
    if (!best || score > best_score) {
      best = &person;
      best_score = score;
    }
  }
  return best && best_score >= 0.4 ? best->entry : std::string(heard);
}

NameAnswer parse_name_answer(std::string_view answer) {
  std::string_view s = text::trim(answer);
  while (s.starts_with('`')) s.remove_prefix(1);
  while (s.ends_with('`')) s.remove_suffix(1);
  s = text::trim(s);
  while (s.starts_with("json")) s.remove_prefix(4);
  s = text::trim(s);
  const auto open = s.find('{');
  const auto close = s.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  auto json = base::parse_json_strict(s.substr(open, close - open + 1));
  if (!json || !json->is_object()) return {};
  const auto found = json->find("name");
  if (found == json->end()) return {};
  if (found->is_null()) return {NameAnswer::Kind::NoName, {}};
  if (!found->is_string()) return {};
  const std::string_view name = text::trim(found->get_ref<const std::string&>());
  if (name.empty() || in(kStopWords, text::lower(name))) return {NameAnswer::Kind::NoName, {}};
  return {NameAnswer::Kind::Name, std::string(name)};
}

bool inside_another_name(std::string_view s, const std::vector<Span>& words, std::size_t first,
                         std::size_t last, const std::vector<std::string>& names) {
  if (last < words.size() && adjacent(s, words[last - 1], words[last]) &&
      is_name_word(word_at(s, words[last]), names)) {
    return true;
  }
  if (first == 0 || !adjacent(s, words[first - 1], words[first])) return false;
  const std::string_view earlier = text::trim_end(s.substr(0, words[first - 1].start));
  return !earlier.empty() && !ends_sentence(earlier) &&
         is_name_word(word_at(s, words[first - 1]), names);
}

std::optional<NameHeard> hears_name(std::string_view s, const std::vector<std::string>& names) {
  if (const auto intro = intro_name(s)) {
    for (const auto& listed : names) {
      if (is_name(*intro, text::trim(listed))) return std::nullopt;
    }
  }
  const std::vector<Span> words = find_words(s);
  std::optional<NameHeard> in_passing;
  for (const auto& listed : names) {
    const std::string_view name = text::trim(listed);
    if (name.empty()) continue;
    const auto parts = text::split_whitespace(name);
    const std::size_t k = parts.size();
    if (words.size() < k) continue;
    for (std::size_t first = 0; first + k <= words.size(); ++first) {
      const std::size_t last = first + k;
      bool match = true;
      for (std::size_t i = 0; i < k && match; ++i) {
        const std::string_view word = without_possessive(word_at(s, words[first + i]));
        match = k == 1 ? is_name(word, name) : equal_ascii_caseless(word, parts[i]);
      }
      if (!match || inside_another_name(s, words, first, last, names)) continue;
      NameHeard found{
          std::string(name),
          std::string(s.substr(words[first].start, words[last - 1].end - words[first].start)),
          true};
      if (!possessive(word_at(s, words[last - 1])) && addressed(s, words, first, last)) {
        found.passing = false;
        return found;
      }
      if (!in_passing) in_passing = std::move(found);
    }
  }
  return in_passing;
}

}  // namespace lumra::speakers
