#include "lumra/numguard/added.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "lumra/base/text.hpp"
#include "util.hpp"

namespace lumra::numguard::added {

namespace {

using detail::Indexed;
using detail::is_any_digit;
using detail::is_digit;
using detail::is_ws;

constexpr std::string_view kFile = "numguard_added.tsv";

Half half_of(const std::string& tag) {
  if (tag == "Am") return Half::Am;
  if (tag == "Pm") return Half::Pm;
  return Half::Either;
}

Currency currency_of(const std::string& tag) {
  static const std::unordered_map<std::string, Currency> kNames = {
      {"Dollar", Currency::Dollar},
      {"Won", Currency::Won},
      {"Yen", Currency::Yen},
      {"Yuan", Currency::Yuan},
      {"YenOrYuan", Currency::YenOrYuan},
      {"Euro", Currency::Euro},
      {"Pound", Currency::Pound},
      {"Peso", Currency::Peso},
      {"Cent", Currency::Cent}};
  auto it = kNames.find(tag);
  return it == kNames.end() ? Currency::Dollar : it->second;
}

struct CharWord {
  std::u32string word;
  Half half = Half::Either;
  Currency currency = Currency::Dollar;
  unsigned value = 0;
};

struct LatinWord {
  std::string word;
  Half half = Half::Either;
  Currency currency = Currency::Dollar;
};

struct Phrase {
  std::vector<std::string> words;
  Half half = Half::Either;
};

struct Tables {
  std::vector<CharWord> half_ko, half_cjk, half_source;
  std::vector<LatinWord> half_latin, day_parts;
  std::vector<std::string> day_part_articles;
  std::vector<Phrase> phrases;
  std::vector<std::string> time_words, connectors;
  std::vector<CharWord> han_numerals, ko_hours;
  std::u32string han_magnitudes, ko_magnitudes;
  std::vector<CharWord> signs, currency_ko, currency_cjk;
  std::vector<LatinWord> currency_latin;
  std::vector<std::string> currency_codes, money_number_words;
  std::vector<std::pair<std::u32string, std::u32string>> exclusions;
  // First characters of the words searched character by character, to pass over the
  // other positions quickly.
  detail::CharSet half_firsts, currency_firsts, sign_chars, hour_firsts, numeral_chars;
  detail::CharSet han_magnitude_set, ko_magnitude_set;
  std::unordered_map<std::string, Currency> latin_currency;
};

std::vector<CharWord> char_words(std::string_view name) {
  std::vector<CharWord> out;
  for (const detail::Entry& e : detail::table(kFile, name)) {
    CharWord w;
    w.word = e.chars;
    w.half = half_of(e.tag);
    w.currency = currency_of(e.tag);
    w.value = e.value >= 0 ? static_cast<unsigned>(e.value) : 0;
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<LatinWord> latin_words(std::string_view name) {
  std::vector<LatinWord> out;
  for (const detail::Entry& e : detail::table(kFile, name)) {
    out.push_back(LatinWord{e.word, half_of(e.tag), currency_of(e.tag)});
  }
  return out;
}

std::vector<std::string> words(std::string_view name) { return detail::table_words(kFile, name); }

const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    t.half_ko = char_words("half_ko");
    t.half_cjk = char_words("half_cjk");
    t.half_source = char_words("half_source");
    t.half_latin = latin_words("half_latin");
    t.day_parts = latin_words("day_part");
    t.day_part_articles = words("day_part_article");
    for (const detail::Entry& e : detail::table(kFile, "half_phrase")) {
      Phrase p;
      p.half = half_of(e.tag);
      for (std::string_view w : base::text::split_whitespace(e.word)) p.words.emplace_back(w);
      t.phrases.push_back(std::move(p));
    }
    for (const detail::Entry& e : detail::table(kFile, "time_word")) {
      t.time_words.push_back(e.word);
      if (e.tag == "connector") t.connectors.push_back(e.word);
    }
    t.han_numerals = char_words("han_numeral");
    t.ko_hours = char_words("ko_hour");
    for (const CharWord& w : char_words("han_magnitude")) t.han_magnitudes += w.word;
    for (const CharWord& w : char_words("ko_magnitude")) t.ko_magnitudes += w.word;
    t.signs = char_words("currency_sign");
    t.currency_ko = char_words("currency_ko");
    t.currency_cjk = char_words("currency_cjk");
    t.currency_latin = latin_words("currency_latin");
    t.currency_codes = words("currency_code");
    t.money_number_words = words("money_number_word");
    for (const detail::Entry& e : detail::table(kFile, "currency_exclusion")) {
      t.exclusions.emplace_back(e.chars, detail::chars(e.tag));
    }
    auto firsts = [](detail::CharSet& out, const std::vector<CharWord>& list) {
      for (const CharWord& w : list) {
        if (!w.word.empty()) out.add(w.word[0]);
      }
    };
    firsts(t.numeral_chars, t.han_numerals);
    t.han_magnitude_set = detail::CharSet(t.han_magnitudes);
    t.ko_magnitude_set = detail::CharSet(t.ko_magnitudes);
    firsts(t.half_firsts, t.half_ko);
    firsts(t.half_firsts, t.half_cjk);
    firsts(t.currency_firsts, t.currency_ko);
    firsts(t.currency_firsts, t.currency_cjk);
    firsts(t.sign_chars, t.signs);
    firsts(t.hour_firsts, t.ko_hours);
    firsts(t.hour_firsts, t.han_numerals);
    for (const LatinWord& w : t.currency_latin) t.latin_currency.emplace(w.word, w.currency);
    return t;
  }();
  return t;
}

bool one_of(const std::vector<std::string>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

bool is_token_char(char32_t c) {
  if (c == U'\'' || c == U'.' || c == U':' || c == U'\u2019') return true;
  return detail::is_alnum(c);
}

bool is_trim_char(char32_t c) { return c == U'\'' || c == U'.' || c == U':' || c == U'\u2019'; }

const CharWord* han_numeral(char32_t c) {
  for (const CharWord& w : tables().han_numerals) {
    if (w.word.size() == 1 && w.word[0] == c) return &w;
  }
  return nullptr;
}

bool is_han_numeral(char32_t c) { return tables().numeral_chars.contains(c); }

bool one_of_chars(std::u32string_view set, char32_t c) {
  return set.find(c) != std::u32string_view::npos;
}

std::size_t skip_ws(std::u32string_view c, std::size_t p) {
  while (p < c.size() && is_ws(c[p])) ++p;
  return p;
}

bool is_time_token(const Token& t) {
  return digit_time(t.text) || one_of(tables().time_words, t.text);
}

std::string slice(std::string_view text, const Indexed& ix, std::size_t from, std::size_t to) {
  return std::string(text.substr(ix.offset[from], ix.offset[to] - ix.offset[from]));
}

std::string token_words(std::string_view text, const std::vector<Token>& toks, std::size_t first,
                        std::size_t last) {
  return std::string(text.substr(toks[first].start, toks[last].end - toks[first].start));
}

// Whether a clock unit stands at `u` (and so the hour before it is a time).
bool plain_clock_unit(std::u32string_view c, std::size_t u) {
  if (u >= c.size()) return false;
  const char32_t x = c[u];
  const char32_t next = u + 1 < c.size() ? c[u + 1] : 0;
  if (x == U'时' || x == U'時') return next != U'间' && next != U'間';
  if (x == U'시') return next != U'간' && next != U'리' && next != U'작';
  return false;
}

// Without a half word, 点 counts only with 半, 整, 钟 or minutes after it.
bool qualifying_unit(std::u32string_view c, std::size_t u) {
  if (u >= c.size()) return false;
  if (c[u] == U'点' || c[u] == U'點') {
    if (u + 1 >= c.size()) return false;
    const char32_t next = c[u + 1];
    if (next == U'半' || next == U'整' || next == U'钟' || next == U'鐘') return true;
    std::optional<Hour> m = hour_at(c.substr(u + 1), false);
    return m && u + 1 + m->length < c.size() && c[u + 1 + m->length] == U'分';
  }
  return plain_clock_unit(c, u);
}

// A text read once: its characters with byte offsets, and its tokens.
struct Text {
  std::string_view text;
  Indexed ix;
  std::vector<Token> toks;
};

Text prepared(std::string_view text) { return Text{text, detail::indexed(text), tokens(text)}; }

std::vector<TimeItem> times_of(const Text& t);
std::vector<MoneyItem> amounts_of(const Text& t);
std::vector<Currency> currencies_of(const Text& t);

}  // namespace

std::vector<Token> tokens(std::string_view text) {
  std::vector<Token> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = base::text::next_char(text, pos);
    if (!is_token_char(c)) continue;
    // A maximal run of token characters, trimmed of its punctuation at both ends.
    std::size_t run_end = pos;
    std::size_t first = std::string_view::npos;
    std::size_t last = start;
    std::size_t at = start;
    while (at < text.size()) {
      std::size_t char_start = at;
      char32_t d = base::text::next_char(text, at);
      if (!is_token_char(d)) {
        at = char_start;
        break;
      }
      if (!is_trim_char(d)) {
        if (first == std::string_view::npos) first = char_start;
        last = at;
      }
      run_end = at;
    }
    pos = run_end;
    if (first == std::string_view::npos) continue;
    const std::string_view word = text.substr(first, last - first);
    const bool ascii = std::all_of(word.begin(), word.end(),
                                   [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    out.push_back(Token{ascii ? detail::ascii_lower(word) : base::text::lower(word), first, last});
  }
  return out;
}

bool digit_time(std::string_view w) {
  auto digits = [&](std::size_t from, std::size_t n) {
    if (from + n > w.size()) return false;
    for (std::size_t i = from; i < from + n; ++i) {
      if (w[i] < '0' || w[i] > '9') return false;
    }
    return true;
  };
  std::size_t lead = 0;
  while (lead < w.size() && lead < 3 && w[lead] >= '0' && w[lead] <= '9') ++lead;
  if (lead == 0 || lead > 2) return false;
  if (lead == w.size()) return true;
  return (w[lead] == ':' || w[lead] == '.') && w.size() == lead + 3 && digits(lead + 1, 2);
}

std::optional<unsigned> clock_hour(std::string_view w) {
  std::size_t lead = 0;
  while (lead < w.size() && lead < 3 && w[lead] >= '0' && w[lead] <= '9') ++lead;
  if (lead == 0 || lead > 2 || w.size() != lead + 3 || w[lead] != ':') return std::nullopt;
  for (std::size_t i = lead + 1; i < w.size(); ++i) {
    if (w[i] < '0' || w[i] > '9') return std::nullopt;
  }
  unsigned h = 0;
  for (std::size_t i = 0; i < lead; ++i) h = h * 10 + static_cast<unsigned>(w[i] - '0');
  return h;
}

std::optional<std::size_t> time_before(const std::vector<Token>& toks, std::size_t i) {
  if (i == 0 || i > toks.size()) return std::nullopt;
  if (!is_time_token(toks[i - 1])) return std::nullopt;
  std::size_t start = i - 1;
  while (start > 0 && i - start < 4 && is_time_token(toks[start - 1])) --start;
  for (std::size_t k = start; k < i; ++k) {
    if (digit_time(toks[k].text) || !one_of(tables().connectors, toks[k].text)) return start;
  }
  return std::nullopt;
}

std::optional<Hour> hour_at(std::u32string_view c, bool korean) {
  std::size_t n = 0;
  while (n < c.size() && is_any_digit(c[n])) ++n;
  if (n >= 3) return std::nullopt;
  if (n > 0) {
    unsigned h = 0;
    for (std::size_t i = 0; i < n; ++i) h = h * 10 + detail::digit_value(c[i]);
    return Hour{h, n};
  }
  if (korean) {
    for (const CharWord& w : tables().ko_hours) {
      if (detail::at(c, 0, w.word)) return Hour{w.value, w.word.size()};
    }
    return std::nullopt;
  }
  std::size_t run = 0;
  while (run < c.size() && is_han_numeral(c[run])) ++run;
  auto val = [&](std::size_t i) { return han_numeral(c[i])->value; };
  auto ten = [&](std::size_t i) { return c[i] == U'十'; };
  switch (run) {
    case 1:
      return Hour{val(0), 1};
    case 2:
      if (ten(0) && !ten(1)) return Hour{10 + val(1), 2};
      if (!ten(0) && ten(1)) return Hour{val(0) * 10, 2};
      return std::nullopt;
    case 3:
      if (!ten(0) && ten(1) && !ten(2)) return Hour{val(0) * 10 + val(2), 3};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::vector<TimeItem> latin_times(std::string_view text, const std::vector<Token>& toks) {
  std::vector<TimeItem> out;
  auto ends_with = [](std::string_view s, std::string_view suffix) {
    return s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
  };
  for (std::size_t p = 0; p < toks.size(); ++p) {
    const std::string& t = toks[p].text;
    std::optional<std::size_t> before = time_before(toks, p);
    const std::size_t from = before ? *before : p;
    // "3pm", "10a.m"
    bool suffixed = false;
    const std::pair<std::string_view, Half> kSuffixes[] = {
        {"a.m", Half::Am}, {"p.m", Half::Pm}, {"am", Half::Am}, {"pm", Half::Pm}};
    for (const auto& [suffix, half] : kSuffixes) {
      if (ends_with(t, suffix) &&
          digit_time(std::string_view(t).substr(0, t.size() - suffix.size()))) {
        out.emplace_back(half, token_words(text, toks, from, p));
        suffixed = true;
        break;
      }
    }
    if (suffixed) continue;
    if (std::optional<unsigned> h = clock_hour(t)) {
      if (*h == 0) out.emplace_back(Half::Either, token_words(text, toks, p, p));
      if (*h >= 13 && *h <= 23) out.emplace_back(Half::Pm, token_words(text, toks, p, p));
    }
    if (!before) continue;
    std::string_view between = text.substr(toks[p - 1].end, toks[p].start - toks[p - 1].end);
    const bool touching = base::text::trim(between).empty();
    if ((t == "a.m" || t == "am" || t == "p.m" || t == "pm") && touching) {
      std::string_view written = text.substr(toks[p].start, toks[p].end - toks[p].start);
      if (written != "am" || digit_time(toks[p - 1].text)) {
        out.emplace_back(t[0] == 'a' ? Half::Am : Half::Pm, token_words(text, toks, *before, p));
      }
      continue;
    }
    if ((t == "a" || t == "p") && touching && p + 1 < toks.size() && toks[p + 1].text == "m") {
      out.emplace_back(t == "a" ? Half::Am : Half::Pm, token_words(text, toks, *before, p + 1));
      continue;
    }
    for (const Phrase& ph : tables().phrases) {
      if (p + ph.words.size() > toks.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < ph.words.size() && same; ++k) {
        same = toks[p + k].text == ph.words[k];
      }
      if (same) {
        out.emplace_back(ph.half, token_words(text, toks, *before, p + ph.words.size() - 1));
      }
    }
  }
  return out;
}

std::vector<TimeItem> target_times(std::string_view text) { return times_of(prepared(text)); }

namespace {

std::vector<TimeItem> times_of(const Text& prepared_text) {
  const std::string_view text = prepared_text.text;
  std::vector<TimeItem> out = latin_times(text, prepared_text.toks);
  const Indexed& ix = prepared_text.ix;
  const std::u32string_view c = ix.c;
  const Tables& t = tables();
  for (std::size_t p = 0; p < c.size(); ++p) {
    const char32_t x = c[p];
    const bool may_half = t.half_firsts.contains(x);
    if (!may_half && !is_any_digit(x) && !t.hour_firsts.contains(x)) continue;
    const CharWord* half = nullptr;
    bool korean = false;
    for (std::size_t k = 0; may_half && k < t.half_ko.size(); ++k) {
      if (detail::at(c, p, t.half_ko[k].word)) {
        half = &t.half_ko[k];
        korean = true;
        break;
      }
    }
    if (!half && may_half) {
      for (const CharWord& w : t.half_cjk) {
        if (detail::at(c, p, w.word)) {
          half = &w;
          break;
        }
      }
    }
    if (half) {
      std::size_t q = skip_ws(c, p + half->word.size());
      std::optional<Hour> h = hour_at(c.substr(q), korean);
      if (!h) continue;
      std::size_t u = skip_ws(c, q + h->length);
      if (u < c.size() && (c[u] == U'点' || c[u] == U'點' || plain_clock_unit(c, u))) {
        out.emplace_back(half->half, slice(text, ix, p, u + 1));
      }
      continue;
    }
    if (p > 0 && (is_any_digit(c[p - 1]) || is_han_numeral(c[p - 1]))) continue;
    for (bool ko : {false, true}) {
      std::optional<Hour> h = hour_at(c.substr(p), ko);
      if (!h) continue;
      std::size_t u = skip_ws(c, p + h->length);
      if (!qualifying_unit(c, u)) continue;
      if (h->hour == 0) {
        out.emplace_back(Half::Either, slice(text, ix, p, u + 1));
        break;
      }
      if (h->hour >= 13 && h->hour <= 23) {
        out.emplace_back(Half::Pm, slice(text, ix, p, u + 1));
        break;
      }
    }
  }
  return out;
}

}  // namespace

void push_new(std::vector<Added>& items, Added item) {
  if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(std::move(item));
}

bool amount_before(std::u32string_view c, std::size_t i, bool korean) {
  if (i == 0 || i > c.size()) return false;
  std::size_t k = i - 1;
  if (c[k] == U' ') {
    if (i == 1) return false;
    k = i - 2;
  }
  const char32_t x = c[k];
  if (is_any_digit(x)) return true;
  if (korean) {
    if (x == U'만' || x == U'천' || x == U'백') return true;
    if (x == U'억' || x == U'조' || x == U'십') {
      return k > 0 && (is_any_digit(c[k - 1]) || tables().ko_magnitude_set.contains(c[k - 1]));
    }
    return false;
  }
  return tables().han_magnitude_set.contains(x) || is_han_numeral(x);
}

std::vector<MoneyItem> target_amounts(std::string_view text) { return amounts_of(prepared(text)); }

namespace {

std::vector<MoneyItem> amounts_of(const Text& prepared_text) {
  const std::string_view text = prepared_text.text;
  std::vector<MoneyItem> out;
  const Tables& t = tables();
  const Indexed& ix = prepared_text.ix;
  const std::u32string_view c = ix.c;

  // Signs: "$5,000", "5,000 $".
  for (std::size_t u = 0; u < c.size(); ++u) {
    if (!t.sign_chars.contains(c[u])) continue;
    const CharWord* sign = nullptr;
    for (const CharWord& s : t.signs) {
      if (s.word.size() == 1 && s.word[0] == c[u]) {
        sign = &s;
        break;
      }
    }
    if (!sign) continue;
    std::size_t q = skip_ws(c, u + 1);
    if (q < c.size() && is_any_digit(c[q])) {
      std::size_t e = q;
      while (e < c.size() && (is_any_digit(c[e]) || c[e] == U',' || c[e] == U'.')) ++e;
      while (e > q && (c[e - 1] == U',' || c[e - 1] == U'.')) --e;
      out.emplace_back(sign->currency, slice(text, ix, u, e));
    } else if (amount_before(c, u, false)) {
      std::size_t b = u;
      while (b > 0 &&
             (is_any_digit(c[b - 1]) || is_ws(c[b - 1]) || c[b - 1] == U'.' || c[b - 1] == U',')) {
        --b;
      }
      b = skip_ws(c, b);
      out.emplace_back(sign->currency, slice(text, ix, b, u + 1));
    }
  }

  // Latin words: "5 dollars", "cinco mil de pesos", "USD 20".
  const std::vector<Token>& toks = prepared_text.toks;
  auto number_token = [&](const Token& tk) {
    return (!tk.text.empty() && tk.text[0] >= '0' && tk.text[0] <= '9') ||
           one_of(t.money_number_words, tk.text);
  };
  for (std::size_t k = 0; k < toks.size(); ++k) {
    auto found = t.latin_currency.find(toks[k].text);
    if (found == t.latin_currency.end()) continue;
    const Currency currency = found->second;
    std::optional<std::size_t> last;
    if (k >= 1 && number_token(toks[k - 1])) {
      last = k - 1;
    } else if (k >= 2 && toks[k - 1].text == "de" && number_token(toks[k - 2])) {
      last = k - 2;
    }
    if (last) {
      std::size_t first = *last;
      while (first > 0 && number_token(toks[first - 1])) --first;
      out.emplace_back(currency, token_words(text, toks, first, k));
    } else if (one_of(t.currency_codes, toks[k].text) && k + 1 < toks.size() &&
               !toks[k + 1].text.empty() && toks[k + 1].text[0] >= '0' &&
               toks[k + 1].text[0] <= '9') {
      out.emplace_back(currency, token_words(text, toks, k, k + 1));
    }
  }

  // Korean, Chinese and Japanese words: "10만 원", "五百元".
  for (std::size_t j = 0; j < c.size();) {
    if (!t.currency_firsts.contains(c[j])) {
      ++j;
      continue;
    }
    const CharWord* word = nullptr;
    bool korean = false;
    for (const CharWord& w : t.currency_ko) {
      if (detail::at(c, j, w.word)) {
        word = &w;
        korean = true;
        break;
      }
    }
    if (!word) {
      for (const CharWord& w : t.currency_cjk) {
        if (detail::at(c, j, w.word)) {
          word = &w;
          break;
        }
      }
    }
    if (!word) {
      ++j;
      continue;
    }
    const std::size_t after = j + word->word.size();
    bool excluded = false;
    for (const auto& [w, except] : t.exclusions) {
      if (w == word->word && after < c.size() && one_of_chars(except, c[after])) excluded = true;
    }
    if (!excluded && amount_before(c, j, korean)) {
      std::size_t b = j;
      auto back = [&](char32_t x) {
        return is_any_digit(x) || x == U'.' || x == U',' || x == U'，' || is_ws(x) ||
               t.ko_magnitude_set.contains(x) || t.han_magnitude_set.contains(x) ||
               (!korean && is_han_numeral(x));
      };
      while (b > 0 && back(c[b - 1])) --b;
      b = skip_ws(c, b);
      out.emplace_back(word->currency, slice(text, ix, b, after));
    }
    j = after;
  }
  return out;
}

}  // namespace

std::vector<Currency> source_currencies(std::string_view text) {
  return currencies_of(prepared(text));
}

namespace {

std::vector<Currency> currencies_of(const Text& prepared_text) {
  const std::string_view text = prepared_text.text;
  std::vector<Currency> out;
  const Tables& t = tables();
  for (const MoneyItem& m : amounts_of(prepared_text)) out.push_back(m.first);
  for (const CharWord& s : t.signs) {
    if (detail::contains(text, std::string_view(detail::utf8(s.word)))) out.push_back(s.currency);
  }
  for (const Token& tk : prepared_text.toks) {
    auto found = t.latin_currency.find(tk.text);
    if (found != t.latin_currency.end()) out.push_back(found->second);
  }
  const std::u32string& c = prepared_text.ix.c;
  for (const auto* list : {&t.currency_ko, &t.currency_cjk}) {
    for (const CharWord& w : *list) {
      if (w.word.size() >= 2 && detail::contains(c, w.word)) out.push_back(w.currency);
    }
  }
  if (detail::contains(c, U"원화")) out.push_back(Currency::Won);
  if (detail::contains(c, U"엔화")) out.push_back(Currency::Yen);
  for (std::size_t i = 0; i < c.size(); ++i) {
    if ((c[i] == U'块' || c[i] == U'塊') && amount_before(c, i, false)) {
      out.push_back(Currency::Yuan);
      break;
    }
  }
  return out;
}

bool compatible(Currency target, Currency source) {
  switch (target) {
    case Currency::YenOrYuan:
      return source == Currency::YenOrYuan || source == Currency::Yen || source == Currency::Yuan;
    case Currency::Cent:
      return source == Currency::Dollar || source == Currency::Euro || source == Currency::Peso ||
             source == Currency::Cent;
    case Currency::Yen:
    case Currency::Yuan:
      return source == target || source == Currency::YenOrYuan;
    case Currency::Dollar:
    case Currency::Euro:
    case Currency::Peso:
      return source == target || source == Currency::Cent;
    case Currency::Won:
    case Currency::Pound:
      return source == target;
  }
  return false;
}

}  // namespace

std::vector<Added> added(std::string_view source_text, std::string_view target_text) {
  const Tables& t = tables();
  const Text source = prepared(source_text);
  const Text target = prepared(target_text);
  bool am = false;
  bool pm = false;
  auto give = [&](Half h) {
    if (h == Half::Am || h == Half::Either) am = true;
    if (h == Half::Pm || h == Half::Either) pm = true;
  };
  for (const TimeItem& item : times_of(source)) give(item.first);
  const std::vector<Token>& toks = source.toks;
  for (std::size_t k = 0; k < toks.size(); ++k) {
    const std::string& w = toks[k].text;
    for (const LatinWord& h : t.half_latin) {
      if (h.word == w) {
        give(h.half);
        break;
      }
    }
    if (k > 0 && one_of(t.day_part_articles, toks[k - 1].text)) {
      for (const LatinWord& h : t.day_parts) {
        if (h.word == w) {
          give(h.half);
          break;
        }
      }
    }
    if (std::optional<unsigned> h = clock_hour(w)) {
      if (*h == 0) give(Half::Either);
      if (*h >= 13 && *h <= 23) give(Half::Pm);
    }
  }
  const std::u32string& sc = source.ix.c;
  // Every one of these words is Hangul or Han.
  const bool ascii = std::all_of(sc.begin(), sc.end(), [](char32_t c) { return c < 0x80; });
  for (const auto* list : {&t.half_ko, &t.half_cjk, &t.half_source}) {
    if (ascii) break;
    for (const CharWord& w : *list) {
      if (detail::contains(sc, w.word)) give(w.half);
    }
  }

  std::vector<Added> out;
  // A long translation can hold thousands of items: a set, not a search of `out` each.
  std::set<std::pair<Kind, std::string>> seen;
  auto push = [&](Kind kind, const std::string& text) {
    if (seen.emplace(kind, text).second) out.push_back(Added{kind, text});
  };
  for (const TimeItem& item : times_of(target)) {
    const bool lacking = (item.first == Half::Am && !am) || (item.first == Half::Pm && !pm) ||
                         (item.first == Half::Either && !am && !pm);
    if (lacking) push(Kind::Time, item.second);
  }
  const std::vector<Currency> named = currencies_of(source);
  for (const MoneyItem& item : amounts_of(target)) {
    bool ok = std::any_of(named.begin(), named.end(),
                          [&](Currency s) { return compatible(item.first, s); });
    if (!ok) push(Kind::Money, item.second);
  }
  return out;
}

}  // namespace lumra::numguard::added
