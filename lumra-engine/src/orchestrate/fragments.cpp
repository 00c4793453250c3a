#include "lumra/engine/orchestrate/fragments.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "lumra/base/text.hpp"
#include "lumra/engine/listen/speech.hpp"
#include "lumra/translate/checks/backchannel.hpp"

namespace lumra::engine::orchestrate::fragments {

namespace {

namespace text = base::text;

std::string_view primary(std::string_view language) {
  return language.substr(0, language.find_first_of("-_"));
}
bool unspaced(std::string_view language) {
  auto p = primary(language);
  return p == "zh" || p == "ja" || p == "yue";
}
bool east_asian(std::string_view language) {
  return unspaced(language) || primary(language) == "ko";
}

std::string_view trim_end_of(std::string_view s, const auto& drop) {
  while (!s.empty()) {
    std::size_t pos = s.size();
    char32_t c = text::prev_char(s, pos);
    if (!drop(c)) break;
    s = s.substr(0, pos);
  }
  return s;
}

std::size_t spaced_words(std::string_view s) {
  std::size_t count = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < s.size();) {
    bool space = text::is_white_space(text::next_char(s, pos));
    if (!space && !in_word) ++count;
    in_word = !space;
  }
  return count;
}

char32_t last_char(std::string_view s) {
  std::size_t pos = s.size();
  return s.empty() ? 0 : text::prev_char(s, pos);
}

}  // namespace

std::size_t words(std::string_view s, std::string_view language) {
  if (!unspaced(language)) return spaced_words(s);
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    if (text::is_alphanumeric(text::next_char(s, pos))) ++count;
  }
  return (count + 1) / 2;
}

bool korean_goes_on(std::string_view s) {
  auto rest = trim_end_of(s, [](char32_t c) {
    return text::is_white_space(c) || c == U',' || c == U'.' || c == U'…';
  });
  if (spaced_words(rest) < 2) return false;
  static constexpr std::u32string_view kGoesOn =
      U"가고과는데도랑로록를만며면서에와은을이";
  return kGoesOn.find(last_char(rest)) != std::u32string_view::npos;
}

bool is_fragment(std::string_view raw, std::string_view language) {
  std::string_view s = text::trim(raw);
  bool any = false;
  for (std::size_t pos = 0; pos < s.size() && !any;) any = text::is_alphanumeric(text::next_char(s, pos));
  if (!any) return false;
  if (translate::checks::backchannel::only(s, language)) return false;
  std::size_t w = words(s, language);
  if (primary(language) == "ko" && w <= 16 && korean_goes_on(s)) return true;
  if (w >= 9) return false;
  if (!east_asian(language)) return !listen::ends_a_sentence(s);
  static constexpr std::u32string_view kGoOn = U",:;、：；，…";
  if (kGoOn.find(last_char(s)) != std::u32string_view::npos) return true;
  return s.size() > 2 && s.ends_with("...");
}

bool joins(const core::HeardLine& a, const core::HeardLine& b, std::string_view language) {
  if (a.language != b.language || a.other_side != b.other_side || a.pair != b.pair) return false;
  if (a.speaker.known && b.speaker.known && a.speaker.label != b.speaker.label) return false;
  if (a.heard_at && b.heard_at && *b.heard_at - *a.heard_at > std::chrono::seconds(10)) {
    return false;
  }
  if (words(a.text, language) + words(b.text, language) > 40) return false;
  return !translate::checks::backchannel::only(b.text, language);
}

core::HeardLine join(core::HeardLine a, core::HeardLine b, std::string_view language) {
  std::string_view first = text::trim_end(a.text);
  if (primary(language) == "ko" && korean_goes_on(first)) {
    first = trim_end_of(first, [](char32_t c) { return c == U'.'; });
  }
  std::string joined(first);
  if (!unspaced(language)) joined += ' ';
  joined += text::trim_start(b.text);
  a.text = std::move(joined);
  a.heard_at = b.heard_at;
  a.sent_at = b.sent_at;
  a.overlapping = a.overlapping || b.overlapping;
  for (auto& u : b.unsure) {
    if (std::ranges::find(a.unsure, u) == a.unsure.end()) a.unsure.push_back(std::move(u));
  }
  if (!a.speaker.known) a.speaker = b.speaker;
  if (a.span && b.span) {
    a.span->second = b.span->second;
    a.guessed = a.guessed || b.guessed;
  }
  return a;
}

}  // namespace lumra::engine::orchestrate::fragments
