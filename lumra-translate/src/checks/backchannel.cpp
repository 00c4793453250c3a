#include "lumra/translate/checks/backchannel.hpp"

#include "checks/lists.hpp"
#include "checks/util.hpp"

namespace lumra::translate::checks {
namespace {

constexpr std::string_view kFile = "checks-backchannel.json";

backchannel::Pairs load_pairs() {
  backchannel::Pairs out;
  const nlohmann::json& d = data_file(kFile);
  auto it = d.find("en_pairs");
  if (it == d.end() || !it->is_array()) return out;
  for (const auto& p : *it)
    if (p.is_array() && p.size() == 2 && p[0].is_string() && p[1].is_string())
      out.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
  return out;
}

struct Lists {
  List en = string_list(kFile, "en");
  backchannel::Pairs en_pairs = load_pairs();
  List ko = string_list(kFile, "ko");
  List es = string_list(kFile, "es");
  List fr = string_list(kFile, "fr");
  List de = string_list(kFile, "de");
  List zh = string_list(kFile, "zh");
  List ja = string_list(kFile, "ja");
  List hesitation_en = string_list(kFile, "hesitation_en");
  List hesitation_ko = string_list(kFile, "hesitation_ko");
  List hesitation_ko_exact = string_list(kFile, "hesitation_ko_exact");
};

const Lists& lists() {
  static const Lists l;
  return l;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

}  // namespace

namespace backchannel {

std::string once(std::string_view t) {
  std::string out;
  char32_t prev = 0;
  bool first = true;
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t at = pos;
    char32_t c = text::next_char(t, pos);
    if (first || c != prev) out.append(t.substr(at, pos - at));
    prev = c;
    first = false;
  }
  return out;
}

bool whole(std::string_view utterance, const List& list) {
  std::string s;
  std::size_t pos = 0;
  while (pos < utterance.size()) {
    std::size_t at = pos;
    if (is_alnum(text::next_char(utterance, pos))) s.append(utterance.substr(at, pos - at));
  }
  if (s.empty()) return false;
  if (one_of(s, list) || one_of(once(s), list)) return true;
  std::size_t chars = text::char_count(s);
  for (const auto& e : list) {
    std::size_t ec = text::char_count(e);
    std::size_t n = chars / (ec < 2 ? 1 : ec);
    if ((n == 2 || n == 3) && repeat(e, n) == s) return true;
  }
  return false;
}

bool words(std::string_view utterance, const List& list, const Pairs& pairs) {
  auto joiner = [](char32_t c) { return c == U'\'' || c == U'-' || c == U'\u2019'; };
  std::vector<std::string> w;
  for (auto piece : cut(utterance, [&](char32_t c) { return !is_alnum(c) && !joiner(c); })) {
    std::string_view t = trim_if(piece, joiner);
    if (t.empty()) continue;
    w.push_back(text::lower(straight_quote(t)));
    if (w.size() > 4) return false;
  }
  if (w.empty()) return false;
  for (std::size_t i = 0; i < w.size(); ++i) {
    bool pair = false;
    if (i + 1 < w.size())
      for (const auto& [a, b] : pairs) pair = pair || (w[i] == a && w[i + 1] == b);
    if (pair) {
      ++i;
      continue;
    }
    if (!one_of(w[i], list) && !one_of(once(w[i]), list)) return false;
  }
  return true;
}

bool only(std::string_view utterance, std::string_view language) {
  std::string_view lang = language.substr(0, language.find_first_of("_-"));
  const Lists& l = lists();
  static const Pairs kNoPairs;
  if (lang == "ja") return whole(utterance, l.ja);
  if (lang == "zh" || lang == "yue") return whole(utterance, l.zh);
  if (lang == "en") return words(utterance, l.en, l.en_pairs);
  if (lang == "ko") return words(utterance, l.ko, kNoPairs);
  if (lang == "es") return words(utterance, l.es, kNoPairs);
  if (lang == "fr") return words(utterance, l.fr, kNoPairs);
  if (lang == "de") return words(utterance, l.de, kNoPairs);
  return false;
}

}  // namespace backchannel

namespace hesitation {

std::string once(std::string_view t) { return backchannel::once(text::lower(t)); }

bool only(std::string_view utterance, std::string_view language) {
  if (language != "en" && language != "ko") return false;
  const Lists& l = lists();
  const List& list = language == "en" ? l.hesitation_en : l.hesitation_ko;
  bool any = false;
  for (auto piece : cut(utterance, [](char32_t c) { return !is_alnum(c) && c != U'-'; })) {
    std::string_view t = trim_if(piece, [](char32_t c) { return c == U'-'; });
    if (t.empty()) continue;
    any = true;
    if (one_of(once(t), list)) continue;
    if (language == "ko" && one_of(text::lower(t), l.hesitation_ko_exact)) continue;
    return false;
  }
  return any;
}

}  // namespace hesitation

}  // namespace lumra::translate::checks
