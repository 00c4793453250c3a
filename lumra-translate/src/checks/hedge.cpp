#include "lumra/translate/checks/hedge.hpp"

#include "checks/lists.hpp"
#include "checks/util.hpp"
#include "lumra/translate/checks/negation.hpp"

namespace lumra::translate::checks::hedge {
namespace {

constexpr std::string_view kFile = "checks-hedge.json";

struct Lists {
  List english_hedges = string_list(kFile, "english_hedges");
  List english_soft = string_list(kFile, "english_soft");
  List spanish_hedges = string_list(kFile, "spanish_hedges");
  List spanish_conditional_endings = string_list(kFile, "spanish_conditional_endings");
  List spanish_soft = string_list(kFile, "spanish_soft");
  List chinese_hedges = string_list(kFile, "chinese_hedges");
  List chinese_soft = string_list(kFile, "chinese_soft");
  List japanese_hedges = string_list(kFile, "japanese_hedges");
  List japanese_soft = string_list(kFile, "japanese_soft");
  List korean_place_nouns = string_list(kFile, "korean_place_nouns");
  List korean_hedges = string_list(kFile, "korean_hedges");
  List korean_soft = string_list(kFile, "korean_soft");
};

const Lists& lists() {
  static const Lists l;
  return l;
}

std::size_t substring_counts(std::string_view text, const List& list) {
  std::size_t n = 0;
  for (const auto& p : list) n += count_of(text, p);
  return n;
}

// The last two characters of a word.
std::string_view last_two(std::string_view w) {
  std::size_t pos = w.size();
  for (int i = 0; i < 2 && pos > 0; ++i) text::prev_char(w, pos);
  return w.substr(pos);
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
  std::string t = lower_straight(text);
  std::vector<std::string> out;
  for (auto p : cut_nonempty(t, [](char32_t c) { return !is_word_char(c); })) out.emplace_back(p);
  return out;
}

std::size_t phrases(const std::vector<std::string>& words, const std::vector<std::string>& list) {
  std::string joined = " ";
  for (const auto& w : words) {
    joined += w;
    joined += ' ';
  }
  if (words.empty()) joined += ' ';
  std::size_t n = 0;
  for (const auto& p : list) n += count_of(joined, " " + p + " ");
  return n;
}

Counts english(std::string_view text) {
  const Lists& l = lists();
  std::size_t may = 0;
  for (auto piece : cut(text, [](char32_t c) { return !is_alnum(c); }))
    if (piece == "may") ++may;
  auto w = words(text);
  return {may + phrases(w, l.english_hedges), phrases(w, l.english_soft)};
}

Counts spanish(std::string_view text) {
  const Lists& l = lists();
  auto w = words(text);
  std::size_t conditional = 0;
  for (const auto& word : w) {
    for (const auto& e : l.spanish_conditional_endings) {
      if (word.ends_with(e)) {
        ++conditional;
        break;
      }
    }
  }
  return {phrases(w, l.spanish_hedges), conditional + phrases(w, l.spanish_soft)};
}

Counts chinese(std::string_view text) {
  const Lists& l = lists();
  return {substring_counts(text, l.chinese_hedges), substring_counts(text, l.chinese_soft)};
}

Counts japanese(std::string_view text) {
  const Lists& l = lists();
  return {substring_counts(text, l.japanese_hedges), substring_counts(text, l.japanese_soft)};
}

Counts korean(std::string_view text) {
  const Lists& l = lists();
  auto w = negation::korean_words(text);
  Counts c;
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::string_view word = w[i];
    std::string_view prev = i > 0 ? w[i - 1] : std::string_view();
    if (word == "한") {
      // 하는 한: as long as. No later rule applies to a bare 한.
      if (prev.size() >= 3 && prev.ends_with("는")) ++c.plain;
    } else if ((word == "수도" || word == "수도요") && i > 0 && has_final_rieul(last_char(prev))) {
      ++c.plain;  // 할 수도 있다
      continue;
    }
    // 할지도: the 지도 must follow a syllable ending in ㄹ.
    bool might = false;
    for (std::size_t at = word.find("지도"); at != std::string_view::npos && !might;
         at = word.find("지도", at + 1)) {
      std::size_t pos = at;
      might = at > 0 && has_final_rieul(text::prev_char(word, pos));
    }
    if (might) {
      ++c.plain;
      continue;
    }
    bool conditional = ((word.size() >= 3 && word.ends_with("면")) ||
                        (word.size() >= 6 && (word.ends_with("면은") || word.ends_with("면요")))) &&
                       word != "라면";
    if (conditional) {
      if (word.size() == 4 || word.size() == 5) {
        ++c.plain;
        continue;
      }
      // 화면은 and 화면요 are the noun 화면 with a particle, not a conditional.
      std::string_view noun = word.ends_with("면") ? word : word.substr(0, word.size() - 3);
      if (word.size() >= 6 && !one_of(last_two(noun), l.korean_place_nouns)) {
        ++c.plain;
        continue;
      }
    }
    if (contains_any(word, l.korean_hedges))
      ++c.plain;
    else if (contains_any(word, l.korean_soft))
      ++c.soft;
  }
  return c;
}

Counts of(std::string_view language, std::string_view text) {
  if (language == "en") return english(text);
  if (language == "ko") return korean(text);
  if (language == "ja") return japanese(text);
  if (language == "zh") return chinese(text);
  if (language == "es") return spanish(text);
  return {};
}

}  // namespace lumra::translate::checks::hedge
