#include "typing/work.hpp"

#include <algorithm>

#include "lumra/base/text.hpp"
#include "lumra/translate/translator/base_model.hpp"

namespace lumra::typing {

namespace text = base::text;

namespace {

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }
bool hangul(char32_t c) {
  return in(c, 0xAC00, 0xD7A3) || in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F);
}
bool kana(char32_t c) { return in(c, 0x3040, 0x30FF) || in(c, 0x31F0, 0x31FF); }
bool han(char32_t c) { return in(c, 0x4E00, 0x9FFF) || in(c, 0x3400, 0x4DBF); }
bool latin(char32_t c) {
  return (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || in(c, 0xC0, 0x24F);
}

bool no_space_between(std::string_view language) { return language == "ja" || language == "zh"; }

}  // namespace

base::Json Done::json() const {
  return base::Json{{"text", text}, {"language", language}, {"check", check}};
}

bool writes(std::string_view code, std::string_view s) {
  std::vector<char32_t> letters;
  for (char32_t c : text::to_u32(s))
    if (text::is_alphabetic(c)) letters.push_back(c);
  auto some = [&](auto pred) { return std::any_of(letters.begin(), letters.end(), pred); };
  if (code == "ko") return some(hangul);
  if (code == "ja") return some(kana);
  if (code == "zh") return some(han) && !some(kana) && !some(hangul);
  return !letters.empty() && std::all_of(letters.begin(), letters.end(), latin);
}

std::vector<std::string> lines_of(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

std::vector<std::string> sentences_of(std::string_view line) {
  std::vector<std::string> out;
  auto add = [&](std::string_view piece) {
    piece = text::trim(piece);
    if (!piece.empty()) out.emplace_back(piece);
  };
  std::size_t start = 0, pos = 0;
  while (pos < line.size()) {
    char32_t c = text::next_char(line, pos);
    bool ends = c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
    if (!ends && (c == '.' || c == '!' || c == '?')) {
      std::size_t after = pos;
      ends = after < line.size() && text::is_white_space(text::next_char(line, after));
    }
    if (ends) {
      add(line.substr(start, pos - start));
      start = pos;
    }
  }
  add(line.substr(start));
  return out;
}

tr::PairPack pair_for(const tr::PairPack& pair, std::string_view s) {
  auto reverse = pair.reverse();
  if (reverse && writes(pair.languages.target, s) && !writes(pair.languages.source, s))
    return *reverse;
  return pair;
}

std::expected<Done, Error> translate_text(tr::TranslatorCore& translator, std::string_view s) {
  const auto& pair = translator.pack();
  const std::string_view joiner = no_space_between(pair.languages.target) ? "" : " ";
  std::vector<std::string> check;
  std::string out;
  bool first_line = true;
  for (const auto& line : lines_of(s)) {
    std::string joined;
    for (const auto& sentence : sentences_of(line)) {
      LUMRA_TRY(t, translator.translate(sentence), base::passed_on<Error>);
      if (!t->flags.empty()) check.emplace_back("numbers");
      if (t->untranslated)
        check.emplace_back("untranslated");
      else if (pair.negation_flipped(sentence, t->text))
        check.emplace_back("negation");
      if (!joined.empty()) joined += joiner;
      joined += t->text;
    }
    if (!first_line) out += '\n';
    out += joined;
    first_line = false;
  }
  std::sort(check.begin(), check.end());
  check.erase(std::unique(check.begin(), check.end()), check.end());
  return Done{std::string(text::trim(out)), std::move(check), std::string(pair.languages.target)};
}

std::expected<Done, Error> polish_text(tr::Chat& chat, std::string_view s,
                                       std::optional<tr::Tone> tone) {
  auto language = tr::polish::language(s);
  if (!language) return std::unexpected(Error("language"));
  auto instruction = tr::polish::instruction(*language, tone);
  if (!instruction) return std::unexpected(Error("language"));
  const tr::Message messages[] = {tr::Message::system(*instruction),
                                  tr::Message::user(std::string(s))};
  LUMRA_TRY(answer, tr::on_base_model([&] { return chat.chat(messages, 300); }),
            base::passed_on<Error>);
  std::string rewrite(text::trim(*answer));
  auto found = tr::polish::check(*language, s, rewrite);
  std::vector<std::string> check;
  if (found.numbers_changed) check.emplace_back("numbers");
  if (found.negation_flipped) check.emplace_back("negation");
  return Done{std::move(rewrite), std::move(check), std::string(*language)};
}

Done preview(bool polish, std::string_view s) {
  if (polish) {
    auto language = tr::polish::language(s);
    return {"(preview) Could we move the call to Friday?",
            {},
            std::string(language ? *language : "en")};
  }
  return {"(preview) 금요일까지 출시 계획을 공유할게요.", {}, writes("ko", s) ? "en" : "ko"};
}

}  // namespace lumra::typing
