#include "lumra/translate/checks/negation.hpp"

#include <algorithm>
#include <string>

#include "checks/lists.hpp"
#include "checks/util.hpp"
#include "lumra/base/saturating.hpp"

namespace lumra::translate::checks::negation {
namespace {

constexpr std::string_view kFile = "checks-negation.json";
constexpr std::string_view kDot = "\u30FB";  // ・ stands in for a removed phrase

struct Lists {
  List english_negations = string_list(kFile, "english_negations");
  List english_tag_pronouns = string_list(kFile, "english_tag_pronouns");
  List japanese_soft = string_list(kFile, "japanese_soft");
  List japanese_neutral = string_list(kFile, "japanese_neutral");
  List japanese_markers = string_list(kFile, "japanese_markers");
  List japanese_openers = string_list(kFile, "japanese_openers");
  List japanese_not_conditional = string_list(kFile, "japanese_not_conditional");
  List japanese_sentence_ends = string_list(kFile, "japanese_sentence_ends");
  List chinese_soft = string_list(kFile, "chinese_soft");
  List chinese_neutral = string_list(kFile, "chinese_neutral");
  std::u32string chinese_negators = chars(string_list(kFile, "chinese_negators"));
  std::u32string chinese_a_not_a = chars(string_list(kFile, "chinese_a_not_a"));
  std::u32string chinese_negation_characters =
      chars(string_list(kFile, "chinese_negation_characters"));
  List spanish_negations = string_list(kFile, "spanish_negations");
  List zh_yes = string_list(kFile, "zh_yes");
  List zh_but = string_list(kFile, "zh_but");
  List ja_yes = string_list(kFile, "ja_yes");
  List ja_but = string_list(kFile, "ja_but");

  static std::u32string chars(const List& l) {
    std::u32string out;
    for (const auto& s : l) out.push_back(first_char(s));
    return out;
  }
};

const Lists& lists() {
  static const Lists l;
  return l;
}

bool ends_in_nt(std::string_view token) { return token.size() >= 3 && token.ends_with("n't"); }

}  // namespace

namespace english_tag_questions {

std::pair<std::string_view, std::string_view> word(std::string_view text) {
  std::string_view s = text::trim_start(text);
  std::size_t pos = 0, end = 0;
  while (pos < s.size()) {
    if (!is_word_char(text::next_char(s, pos))) break;
    end = pos;
  }
  return {s.substr(0, end), s.substr(end)};
}

std::size_t count(std::string_view normalised) {
  const Lists& l = lists();
  auto pieces = cut(normalised, [](char32_t c) { return c == U','; });
  std::size_t tags = 0;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    auto [first, rest] = word(pieces[i]);
    auto [second, after] = word(rest);
    std::string_view tail = text::trim_start(after);
    if (ends_in_nt(first) && one_of(second, l.english_tag_pronouns) && tail.starts_with("?"))
      ++tags;
  }
  return tags;
}

}  // namespace english_tag_questions

Counts english(std::string_view text) {
  const Lists& l = lists();
  std::string t = lower_straight(text);
  std::size_t negations = 0;
  for (auto token : cut(t, [](char32_t c) { return !is_word_char(c); }))
    if (one_of(token, l.english_negations) || ends_in_nt(token)) ++negations;
  std::size_t tags = english_tag_questions::count(t);
  std::size_t unless = 0;
  for (auto piece : cut(t, [](char32_t c) { return !is_alnum(c); }))
    if (piece == "unless") ++unless;
  return {base::sat_sub(negations, tags), unless + tags};
}

Counts japanese(std::string_view input) {
  const Lists& l = lists();
  std::string t = replace_all(input, "ダメ", "だめ");
  t = replace_all(t, "ないかもしれ", "ない・もしれ");
  std::size_t soft = 0;
  for (const auto& p : l.japanese_soft) t = replace_all(t, p, kDot, &soft);
  for (const auto& p : l.japanese_neutral) t = replace_all(t, p, kDot);

  // Leftmost marker first, the longer one on a tie; markers never overlap.
  struct Marker {
    std::size_t start;
    bool paired = false;
  };
  std::vector<Marker> markers;
  std::vector<std::size_t> next(l.japanese_markers.size());
  for (std::size_t m = 0; m < next.size(); ++m) next[m] = t.find(l.japanese_markers[m]);
  std::size_t pos = 0;
  while (true) {
    std::size_t best = std::string::npos, best_len = 0;
    for (std::size_t m = 0; m < next.size(); ++m) {
      const std::string& mk = l.japanese_markers[m];
      if (next[m] != std::string::npos && next[m] < pos) next[m] = t.find(mk, pos);
      if (next[m] == std::string::npos) continue;
      if (next[m] < best || (next[m] == best && mk.size() > best_len)) {
        best = next[m];
        best_len = mk.size();
      }
    }
    if (best == std::string::npos) break;
    markers.push_back({best});
    pos = best + best_len;
  }

  auto opener = [&](std::size_t start) {
    std::string_view at = std::string_view(t).substr(start);
    if (starts_with_any(at, l.japanese_openers)) return true;
    constexpr std::string_view kNaito = "ないと";
    if (!at.starts_with(kNaito)) return false;
    std::string_view after = at.substr(kNaito.size());
    if (after.empty() || after.starts_with(",") || after.starts_with("、") || after.size() < 3)
      return true;
    return !starts_with_any(after, l.japanese_not_conditional);
  };
  std::size_t pairs = 0;
  // Openers come in text order: each sentence end is searched again only once passed.
  std::vector<std::size_t> end_at;
  for (const auto& e : l.japanese_sentence_ends) end_at.push_back(t.find(e));
  for (std::size_t i = 0; i < markers.size(); ++i) {
    if (markers[i].paired || !opener(markers[i].start)) continue;
    std::size_t window_end = t.size();
    for (std::size_t e = 0; e < end_at.size(); ++e) {
      if (end_at[e] != std::string::npos && end_at[e] < markers[i].start) {
        end_at[e] = t.find(l.japanese_sentence_ends[e], markers[i].start);
      }
      if (end_at[e] != std::string::npos) window_end = std::min(window_end, end_at[e]);
    }
    for (std::size_t j = i + 1; j < markers.size() && markers[j].start < window_end; ++j) {
      if (markers[j].paired) continue;
      markers[i].paired = markers[j].paired = true;
      ++pairs;
      break;
    }
  }
  return {base::sat_sub(markers.size(), 2 * pairs), pairs + soft};
}

Counts chinese(std::string_view input) {
  const Lists& l = lists();
  std::string t(input);
  std::size_t soft = 0;
  for (const auto& p : l.chinese_soft) t = replace_all(t, p, kDot, &soft);
  for (const auto& p : l.chinese_neutral) t = replace_all(t, p, kDot);
  std::u32string c = text::to_u32(t);
  std::size_t negations = 0;
  auto is = [](const std::u32string& set, char32_t ch) {
    return set.find(ch) != std::u32string::npos;
  };
  for (std::size_t k = 0; k < c.size(); ++k) {
    if (is(l.chinese_negators, c[k])) {
      ++negations;
    } else if (is(l.chinese_a_not_a, c[k])) {
      bool a_not_a = k > 0 && k + 1 < c.size() && c[k - 1] >= 0x80 && c[k - 1] == c[k + 1];
      a_not_a ? ++soft : ++negations;
    } else if (c[k] == U'未') {
      bool attributive =
          (k + 2 < c.size() && c[k + 2] == U'的') ||
          (k + 3 < c.size() && c[k + 3] == U'的' && !is(l.chinese_negation_characters, c[k + 2]));
      attributive ? ++soft : ++negations;
    }
  }
  return {negations, soft};
}

Counts spanish(std::string_view input) {
  const Lists& l = lists();
  std::string t = text::lower(input);
  t = replace_all(t, "sin embargo", " ");
  t = replace_all(t, "no obstante", " ");
  t = replace_all(t, "de nada", " ");
  std::size_t soft = 0;
  t = replace_all(t, "¿no?", " ", &soft);
  t = replace_all(t, ", no?", " ", &soft);
  auto w = cut_nonempty(t, [](char32_t c) { return !is_alnum(c); });
  std::size_t negations = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == "no") {
      bool keep_doing = i + 2 < w.size() && w[i + 1].size() >= 3 && w[i + 1].starts_with("dej") &&
                        w[i + 2] == "de";
      keep_doing ? ++soft : ++negations;
    } else if (one_of(w[i], l.spanish_negations)) {
      ++negations;
    } else if (w[i] == "sin") {
      ++soft;
    }
  }
  return {negations, soft};
}

namespace {

bool opens_with_no(std::string_view target) {
  std::string_view s = trim_start_if(target, [](char32_t c) { return !is_alnum(c); });
  std::size_t pos = 0, end = 0;
  while (pos < s.size()) {
    if (!is_alnum(text::next_char(s, pos))) break;
    end = pos;
  }
  std::string first = text::lower(s.substr(0, end));
  if (first != "no" && first != "nah" && first != "nope") return false;
  std::string_view after = s.substr(end);
  return after.empty() || !text::is_white_space(first_char(after));
}

bool yes_opening(std::string_view source, const List& yes, const List& but, CountFn own) {
  auto not_alnum = [](char32_t c) { return !is_alnum(c); };
  std::string_view s = trim_start_if(source, not_alnum);
  for (const auto& y : yes) {
    if (!s.starts_with(y)) continue;
    std::string_view rest = s.substr(y.size());
    if (starts_with_any(rest, but)) return true;
    if (!rest.empty() && is_alnum(first_char(rest))) continue;
    rest = trim_start_if(rest, not_alnum);
    if (rest.empty() || starts_with_any(rest, but)) return true;
    if (y == "嗯") continue;
    return own(rest).plain == 0;
  }
  return false;
}

}  // namespace

bool answer_flipped(std::string_view source_language, std::string_view target_language,
                    std::string_view source, std::string_view target) {
  if (target_language != "en" || !opens_with_no(target)) return false;
  const Lists& l = lists();
  if (source_language == "zh") return yes_opening(source, l.zh_yes, l.zh_but, &chinese);
  if (source_language == "ja") return yes_opening(source, l.ja_yes, l.ja_but, &japanese);
  return false;
}

}  // namespace lumra::translate::checks::negation
