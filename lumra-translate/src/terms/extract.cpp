#include <algorithm>
#include <unordered_set>

#include "lumra/base/text.hpp"
#include "lumra/translate/terms/extract.hpp"
#include "lumra/translate/terms/match.hpp"
#include "terms/word_lists.hpp"

namespace lumra::translate::terms {

namespace text = base::text;

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_currency_at(std::string_view s, std::size_t at, std::size_t& len) {
  for (std::string_view sign : {"$", "\u20AC", "\u00A3"}) {
    if (s.substr(at).starts_with(sign)) {
      len = sign.size();
      return true;
    }
  }
  return false;
}

std::string without_commas(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ',') out += c;
  }
  return out;
}

}  // namespace

std::optional<Entry> number_hint(std::string_view token) {
  auto trimmed_char = [](char c) {
    return c == '(' || c == ')' || c == ',' || c == '.' || c == ':' || c == ';';
  };
  while (!token.empty() && trimmed_char(token.front())) token.remove_prefix(1);
  while (!token.empty() && trimmed_char(token.back())) token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  bool digits = false;
  std::size_t digit_count = 0;
  for (char c : token) {
    if (is_ascii_digit(c)) {
      digits = true;
      ++digit_count;
    }
  }
  if (!digits) return std::nullopt;

  std::string_view rest = token;
  std::size_t sign_len = 0;
  const bool currency = is_currency_at(rest, 0, sign_len);
  const bool percent = rest.back() == '%';
  while (!rest.empty() && is_currency_at(rest, 0, sign_len)) rest.remove_prefix(sign_len);
  while (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;

  char scale = 0;
  std::string_view number = rest;
  switch (rest.back()) {
    case 'B':
    case 'K':
    case 'M':
    case 'b':
    case 'k':
    case 'm':
      scale = rest.back();
      number = rest.substr(0, rest.size() - 1);
      if (number.empty()) return std::nullopt;
      break;
    default:
      break;
  }
  bool separator = false;
  for (char c : number) {
    if (c == ',' || c == '.') {
      separator = true;
    } else if (!is_ascii_digit(c)) {
      return std::nullopt;
    }
  }
  if (!currency && !percent && scale == 0 && !separator && digit_count <= 3) return std::nullopt;
  if (number.size() == 4 && (number.starts_with("19") || number.starts_with("20")) && !currency) {
    return std::nullopt;
  }

  Entry e = Entry::term(std::string(token), "");
  auto add = [&](std::string v) {
    if (v.empty() || v == e.source) return;
    for (const auto& have : e.variants) {
      if (have == v) return;
    }
    e.variants.push_back(std::move(v));
  };
  add(std::string(rest));
  if (scale == 0) add(without_commas(number));
  std::string spoken = without_commas(number);
  switch (scale) {
    case 'k':
    case 'K':
      spoken += " thousand";
      break;
    case 'm':
    case 'M':
      spoken += " million";
      break;
    case 'b':
    case 'B':
      spoken += " billion";
      break;
    default:
      break;
  }
  if (percent) spoken += " percent";
  add(std::move(spoken));
  return e;
}

std::vector<Entry> extract(std::string_view source) {
  const auto& stop = stop_terms();
  const auto& skip = skip_abbreviations();
  const auto& connectors = name_connectors();

  std::vector<Entry> out;
  std::unordered_set<std::string> seen;
  auto add = [&](Entry e) {
    if (out.size() >= kMaxExtracted) return;
    if (!seen.insert(text::lower(e.source)).second) return;
    out.push_back(std::move(e));
  };

  const auto tokens = words(source);
  std::unordered_set<std::string_view> known_capitals;
  for (const auto& t : tokens) {
    if (!t.starts_sentence && begins_upper(t.written)) known_capitals.insert(t.lower);
  }

  for (std::string_view piece : text::split_whitespace(source)) {
    if (auto e = number_hint(piece)) add(std::move(*e));
  }

  auto joins = [&](const Word& t) {
    return begins_upper(t.written) && !t.starts_sentence && !t.after_break && t.written != "I";
  };

  std::size_t i = 0;
  while (i < tokens.size()) {
    const Word& t = tokens[i];
    const bool numeric = std::all_of(t.written.begin(), t.written.end(), [](char c) {
      return is_ascii_digit(c) || c == ',' || c == '.';
    });
    if (numeric || number_hint(t.written)) {
      ++i;
      continue;
    }
    bool inner_upper = false;
    bool has_lower = false;
    bool has_digit = false;
    bool has_letter = false;
    {
      std::size_t pos = 0;
      bool first = true;
      while (pos < t.written.size()) {
        const char32_t c = text::next_char(t.written, pos);
        const bool letter = text::is_alphabetic(c);
        if (!first && letter && text::is_uppercase(c)) inner_upper = true;
        if (letter && text::is_lowercase(c)) has_lower = true;
        if (c >= U'0' && c <= U'9') has_digit = true;
        if (letter) has_letter = true;
        first = false;
      }
    }
    const bool code =
        is_acronym(t.written) || (inner_upper && has_lower) || (has_digit && has_letter);
    const bool stopped = stop.contains(t.lower) || skip.contains(t.written);
    bool phrase = false;
    if (code) {
      if (stopped) {
        ++i;
        continue;
      }
      const bool leads = i + 1 < tokens.size() && !tokens[i + 1].starts_sentence &&
                         !tokens[i + 1].after_break && begins_upper(tokens[i + 1].written) &&
                         !is_acronym(tokens[i + 1].written);
      if (!leads) {
        add(Entry::term(t.written, ""));
        ++i;
        continue;
      }
      if (!begins_upper(t.written)) {
        ++i;
        continue;
      }
      phrase = true;
    } else {
      phrase = begins_upper(t.written) && !stopped;
    }
    if (!phrase) {
      ++i;
      continue;
    }

    std::size_t end = i + 1;  // one past the phrase
    while (end < tokens.size()) {
      if (joins(tokens[end])) {
        ++end;
      } else if (connectors.contains(tokens[end].lower) && end + 1 < tokens.size() &&
                 joins(tokens[end + 1])) {
        end += 2;
      } else {
        break;
      }
    }
    Entry e;
    for (std::size_t k = i; k < end; ++k) {
      if (k > i) e.source += ' ';
      e.source += tokens[k].written;
    }
    if (end == i + 1) {
      if (t.starts_sentence && !known_capitals.contains(t.lower)) {
        e.everyday = true;
      } else if (is_name_word(t.written)) {
        e.name = NameFlags{};
      }
    }
    add(std::move(e));
    i = end;
  }

  std::size_t by_sound = 0;
  for (auto& e : out) {
    if (!e.name || by_sound >= kMaxExtractedBySound) continue;
    e.name->by_sound = true;
    ++by_sound;
  }
  return out;
}

}  // namespace lumra::translate::terms
