#include "lumra/translate/checks/remark.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include "checks/lists.hpp"
#include "checks/util.hpp"

namespace lumra::translate::checks {
namespace {

constexpr std::string_view kFile = "checks-remark.json";
constexpr std::string_view kLanguages[] = {"en", "ko", "ja", "zh", "es"};

struct Language {
  List apology, verbs, translating, cannot_hear, hearing;
};

struct Lists {
  List style_words = string_list(kFile, "style_words");
  List meta_words = string_list(kFile, "meta_words");
  List note_separators = string_list(kFile, "note_separators");
  List alternative_words = string_list(kFile, "alternative_words");
  List cut_markers = string_list(kFile, "cut_markers");
  Language languages[5];

  Lists() {
    for (std::size_t i = 0; i < 5; ++i) {
      std::string code(kLanguages[i]);
      languages[i] = {string_list(kFile, "apology_" + code), string_list(kFile, "verbs_" + code),
                      string_list(kFile, "translating_" + code),
                      string_list(kFile, "cannot_hear_" + code),
                      string_list(kFile, "hearing_" + code)};
    }
  }

  const Language* language(std::string_view code) const {
    for (std::size_t i = 0; i < 5; ++i)
      if (code == kLanguages[i]) return &languages[i];
    return nullptr;
  }
};

const Lists& lists() {
  static const Lists l;
  return l;
}

bool is_ascii_word(std::string_view w) {
  std::size_t pos = 0;
  while (pos < w.size()) {
    char32_t c = text::next_char(w, pos);
    if (c >= 0x80 && text::is_alphabetic(c)) return false;
  }
  return true;
}

bool is_open(char32_t c) { return c == U'(' || c == U'（'; }
bool is_close(char32_t c) { return c == U')' || c == U'）'; }

bool is_dots(std::string_view content) {
  if (text::trim(content).empty()) return false;
  std::size_t pos = 0;
  while (pos < content.size()) {
    char32_t c = text::next_char(content, pos);
    if (text::is_white_space(c)) continue;
    if (std::u32string_view(U"-.~–—…⋯～").find(c) == std::u32string_view::npos) return false;
  }
  return true;
}

}  // namespace

namespace remark {

namespace {

// What a remark test reads of the words from each word to the end of a text, gathered
// in one pass from the end, so that a text with many separators is not read once for
// each of them.
class Tails {
 public:
  using Words = std::unordered_set<std::string_view>;

  Tails(std::string_view text, const Words& from_source_words) {
    const Lists& l = lists();
    std::vector<std::string> words;
    for (std::string_view piece : cut_nonempty(text, [](char32_t c) { return !is_alnum(c); })) {
      starts_.push_back(static_cast<std::size_t>(piece.data() - text.data()));
      words.push_back(text::lower(piece));
    }
    tails_.resize(words.size() + 1);
    std::set<std::string_view> styles;
    for (std::size_t i = words.size(); i-- > 0;) {
      const std::string& word = words[i];
      Tail t = tails_[i + 1];
      if (is_ascii_word(word))
        ++t.ascii;
      else
        ++t.other;
      const bool from_source = from_source_words.contains(word);
      if (one_of(word, l.style_words) && !from_source) styles.insert(word);
      t.styles = styles.size();
      t.meta = t.meta || (one_of(word, l.meta_words) && !from_source);
      tails_[i] = t;
    }
  }

  // Whether the words that start at byte `offset` or later make a remark.
  bool remark_from(std::size_t offset) const {
    const auto first = std::lower_bound(starts_.begin(), starts_.end(), offset);
    const Tail& t = tails_[static_cast<std::size_t>(first - starts_.begin())];
    if (t.ascii < 3 || t.ascii < 3 * t.other) return false;
    return t.styles >= 2 || t.meta;
  }

 private:
  struct Tail {
    std::size_t ascii = 0, other = 0, styles = 0;
    bool meta = false;
  };
  std::vector<std::size_t> starts_;
  std::vector<Tail> tails_;  // tails_[i]: the words from word i on
};

}  // namespace

bool is_remark(std::string_view piece, const std::vector<std::string>& source_words) {
  return Tails(piece, Tails::Words(source_words.begin(), source_words.end())).remark_from(0);
}

namespace {

bool is_alternative(const std::vector<std::string>& w, const std::vector<std::string>& source_words,
                    std::string_view source_lower, const List& alternative_words) {
  if (w.empty()) return false;
  if (w[0] == "or") return w.size() > 1 && !one_of("or", source_words);
  for (const auto& marker : alternative_words) {
    if (!w[0].starts_with(marker)) continue;
    return (w[0].size() > marker.size() || w.size() > 1) && !contains(source_lower, marker);
  }
  return false;
}

bool marks_cut(const std::vector<std::string>& w, const std::vector<std::string>& source_words,
               std::string_view source_lower, const List& markers) {
  if (w.empty() || w.size() > 4) return false;
  for (const auto& m : markers) {
    bool ascii = std::all_of(m.begin(), m.end(),
                             [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    for (const auto& word : w) {
      if (ascii ? (word == m && !one_of(m, source_words))
                : (contains(word, m) && !contains(source_lower, m)))
        return true;
    }
  }
  return false;
}

}  // namespace

std::string strip(std::string_view source, std::string_view answer) {
  const Lists& l = lists();
  auto source_words = lower_alnum_words(source);
  std::string source_lower = text::lower(source);

  const Tails::Words source_set(source_words.begin(), source_words.end());
  const Tails tails(answer, source_set);
  std::size_t cut_at = answer.size();
  for (const auto& sep : l.note_separators) {
    // After a separator that ends outside a word, the text holds exactly the answer's
    // words that start there or later.
    const bool word_bound = !sep.empty() && !is_alnum(last_char(sep));
    for (std::size_t at = answer.find(sep); at != std::string_view::npos && at < cut_at;
         at = answer.find(sep, at + 1)) {
      const std::size_t after = at + sep.size();
      if (word_bound ? tails.remark_from(after)
                     : Tails(answer.substr(after), source_set).remark_from(0)) {
        cut_at = at;
        break;
      }
    }
  }
  std::string_view kept = answer.substr(0, cut_at);

  std::string out;
  std::size_t pos = 0;
  while (pos < kept.size()) {
    std::size_t at = pos;
    char32_t c = text::next_char(kept, pos);
    if (!is_open(c)) {
      out.append(kept.substr(at, pos - at));
      continue;
    }
    std::size_t content_start = pos, content_end = kept.size(), group_end = kept.size();
    for (std::size_t p = pos; p < kept.size();) {
      std::size_t q = p;
      if (is_close(text::next_char(kept, p))) {
        content_end = q;
        group_end = p;
        break;
      }
    }
    std::string_view content = kept.substr(content_start, content_end - content_start);
    auto w = lower_alnum_words(content);
    bool drop = Tails(content, source_set).remark_from(0) ||
                is_alternative(w, source_words, source_lower, l.alternative_words) ||
                is_dots(content) || marks_cut(w, source_words, source_lower, l.cut_markers);
    if (drop)
      out.resize(text::trim_end(out).size());
    else
      out.append(kept.substr(at, group_end - at));
    pos = group_end;
  }
  std::string_view result = text::trim(out);
  if (result.empty()) return std::string(answer);
  return std::string(result);
}

}  // namespace remark

namespace aside {

bool has_verb(std::string_view t, std::string_view verb, std::optional<std::string_view> excluded) {
  if (verb.empty()) return false;
  bool ascii_letters = std::all_of(verb.begin(), verb.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
  });
  if (!ascii_letters) return contains(t, verb);
  for (std::size_t at = t.find(verb); at != std::string_view::npos; at = t.find(verb, at + 1)) {
    std::string_view before = t.substr(0, at);
    std::string_view after = t.substr(at + verb.size());
    if (!before.empty() && text::is_alphabetic(last_char(before))) continue;
    if (!after.empty() && text::is_alphabetic(first_char(after))) continue;
    if (excluded && after.starts_with(*excluded)) continue;
    return true;
  }
  return false;
}

bool addresses_user(std::string_view source_language, std::string_view answer_language,
                    std::string_view source, std::string_view answer) {
  const Lists& l = lists();
  std::string a = text::lower(answer);
  std::string s = text::lower(source);
  const Language* en = l.language("en");
  const Language* target = l.language(answer_language);
  const Language* from = l.language(source_language);

  if (!contains_any(a, en->apology) && !(target && contains_any(a, target->apology))) return false;

  bool translating = false;
  for (const auto& v : en->verbs) translating = translating || has_verb(a, v, " into");
  if (!translating && target && answer_language != "en") {
    for (const auto& v : target->verbs) {
      bool found = answer_language == "es" ? has_verb(a, v) : contains(a, v);
      if (found) {
        translating = true;
        break;
      }
    }
  }
  if (translating) {
    if (!from || !contains_any(s, from->translating)) return true;
  }

  if (!contains_any(a, en->cannot_hear) && !(target && contains_any(a, target->cannot_hear)))
    return false;
  return !from || !contains_any(s, from->hearing);
}

}  // namespace aside

}  // namespace lumra::translate::checks
