#include "lumra/engine/listen/cuts.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "lumra/base/text.hpp"
#include "lumra/engine/listen/spoken.hpp"

namespace lumra::engine::listen {

namespace {

bool strictly_inside(std::uint64_t p, std::uint64_t start, std::uint64_t end) {
  return p > start && p < end;
}

// The window that unpunctuated and streamed ends search: 1.5 s in, 0.35 s before the end.
std::pair<std::uint64_t, std::uint64_t> end_window(std::uint64_t start, std::uint64_t end) {
  return {start + 24000, end >= 5600 ? end - 5600 : 0};
}

std::string_view trim_right(std::string_view s) { return base::text::trim_end(s); }

char32_t last_char(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t pos = s.size();
  return base::text::prev_char(s, pos);
}

}  // namespace

bool says_something(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = base::text::next_char(text, pos);
    if (c < 0x80) {
      if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'))
        return true;
      continue;
    }
    if (c >= 0xAA && base::text::is_alphabetic(c)) return true;
    if (c >= 0xB2 && base::text::is_numeric(c)) return true;
  }
  return false;
}

bool unpunctuated(std::string_view language) {
  auto p = spoken::primary(language);
  return p == "ja" || p == "ko" || p == "zh" || p == "yue";
}

bool mostly_unsure(const asr::Transcript& transcript) {
  std::size_t scored = 0, low = 0;
  for (const auto& t : transcript.tokens) {
    if (!t.logprob) continue;
    ++scored;
    if (*t.logprob < -0.5f) ++low;
  }
  return scored >= 3 && 3 * low >= scored;
}

namespace turns {

std::optional<std::uint64_t> pause(const UnitView& unit, const Pauses& pauses, bool or_shorter) {
  if (unit.length() < 48000) return std::nullopt;
  auto found = pauses.within(unit.start + 24000, unit.end() - 24000, 6400);
  if (!found && or_shorter) found = pauses.within(unit.start + 24000, unit.end() - 24000, 3200);
  return found;
}

std::optional<std::string> sure(const std::optional<asr::LanguageGuess>& identified) {
  if (!identified || identified->probability < 0.8f) return std::nullopt;
  return spoken::primary(identified->language);
}

std::optional<Turn> Turns::find(asr::Recognizer& recognizer, const UnitView& unit,
                                const Pauses& pauses, bool or_shorter) {
  std::erase_if(seen_, [&](const Seen& s) { return !strictly_inside(s.at, unit.start, unit.end()); });
  if (unit.length() < 48000) return std::nullopt;
  auto at = pause(unit, pauses, or_shorter);
  if (!at || *at < unit.start) return std::nullopt;
  const std::uint64_t head = std::min(unit.length(), *at - unit.start);
  const double tail_seconds = static_cast<double>(unit.length() - head) / kRate;
  auto entry = std::ranges::find_if(seen_, [&](const Seen& s) { return s.at == *at; });
  if (entry != seen_.end()) {
    if (tail_seconds < 3.0 || entry->long_tail) return std::nullopt;
    entry->long_tail = true;
  } else {
    seen_.push_back({*at, tail_seconds >= 3.0});
    entry = seen_.end() - 1;
  }
  const std::size_t index = static_cast<std::size_t>(entry - seen_.begin());
  auto identify = [&](std::span<const float> part) -> std::optional<std::string> {
    auto guess = recognizer.identify(part);
    if (!guess) return std::nullopt;
    return sure(*guess);
  };
  auto after = identify(unit.samples.subspan(head));
  if (!after) return std::nullopt;
  seen_[index].long_tail = true;
  auto before = identify(unit.samples.first(head));
  if (!before || *before == *after) return std::nullopt;
  return Turn{*before, *after, *at};
}

}  // namespace turns

namespace voice_change {

base::Instant deadline(const base::Clock& clock) {
  return clock.now() + std::chrono::milliseconds(400);
}

std::optional<std::uint64_t> find(const UnitView& unit, const Pauses& pauses,
                                  const core::SpeakerSender& speakers, base::Instant deadline,
                                  const base::Clock& clock) {
  if (unit.length() < 38400) return std::nullopt;
  auto differ = [&](std::uint64_t at) {
    if (clock.now() >= deadline) return false;
    auto [answer, reply] = base::bounded<bool>(1);
    const std::size_t head = at - unit.start;
    core::to_speakers::Voices question{
        std::move(answer),
        std::vector<float>(unit.samples.begin(), unit.samples.begin() + head),
        std::vector<float>(unit.samples.begin() + head, unit.samples.end()), deadline};
    auto to = speakers;
    if (!to.send(core::ToSpeakers{std::move(question)})) return false;
    auto now = clock.now();
    if (now >= deadline) return false;
    auto got = reply.recv_timeout(deadline - now);
    return got && *got;
  };
  auto p1 = pauses.within(unit.start + 19200, unit.end() - 19200, 4800);
  if (!p1 || !strictly_inside(*p1, unit.start, unit.end())) return std::nullopt;
  if (differ(*p1)) return p1;
  auto p2 = pauses.within(unit.start + 19200, *p1, 4800);
  if (p2 && strictly_inside(*p2, unit.start, unit.end()) && differ(*p2)) return p2;
  return std::nullopt;
}

}  // namespace voice_change

std::uint64_t cut_point(std::uint64_t length, std::uint64_t start, std::uint64_t target,
                        bool rough, const Pauses& pauses) {
  if (!rough) return target;
  const std::uint64_t end = start + length;
  const std::uint64_t from = std::max(start, target >= 4800 ? target - 4800 : 0);
  const std::uint64_t to = std::min(end, target + 16000);
  auto found = pauses.near(from, to);
  if (!found) return target;
  return std::clamp(*found, start + 1, std::max(start + 1, end));
}

std::optional<std::uint64_t> unpunctuated_end(std::string_view language, std::uint64_t length,
                                              std::uint64_t start,
                                              const asr::Transcript& transcript,
                                              const Pauses& pauses) {
  if (!unpunctuated(language)) return std::nullopt;
  if (!says_something(transcript.text())) return std::nullopt;
  auto [from, to] = end_window(start, start + length);
  if (from >= to) return std::nullopt;
  auto found = pauses.within(from, to, 8000);
  if (found && strictly_inside(*found, start, start + length)) return found;
  return std::nullopt;
}

std::optional<std::uint64_t> streamed_end(bool streaming, const UnitView& unit,
                                          const asr::Transcript& transcript,
                                          const Pauses& pauses) {
  if (!streaming) return std::nullopt;
  if (!says_something(transcript.text())) return std::nullopt;
  auto [from, to] = end_window(unit.start, unit.end());
  auto pause_of = [&](std::uint64_t least) -> std::optional<std::uint64_t> {
    if (from >= to) return std::nullopt;
    auto found = pauses.within(from, to, least);
    if (found && strictly_inside(*found, unit.start, unit.end())) return found;
    return std::nullopt;
  };
  if (auto p = pause_of(8000)) return p;
  if (unit.length() < 112000) return std::nullopt;
  if (auto p = pause_of(3200)) return p;
  static constexpr std::array<std::string_view, 8> kMarks = {",", ":", ";", "、",
                                                             "：", "；", "，", "…"};
  const auto& tokens = transcript.tokens;
  const double latest = static_cast<double>(unit.length()) / kRate - 1.0;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = tokens.size(); i-- > 1;) {
      const auto& previous = tokens[i - 1];
      const auto& current = tokens[i];
      if (current.text.empty() || current.text.front() != ' ') continue;
      if (current.time > latest) continue;
      if (pass == 0) {
        auto trimmed = trim_right(previous.text);
        if (!std::ranges::any_of(kMarks, [&](std::string_view m) { return trimmed.ends_with(m); }))
          continue;
      }
      const double mid = std::max(0.0, (static_cast<double>(previous.time) + current.time) / 2);
      const std::uint64_t candidate = unit.start + static_cast<std::uint64_t>(mid * kRate);
      if (candidate >= unit.start + 24000) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint64_t, std::size_t>> end_mark_cut(
    const UnitView& unit, const asr::Transcript& transcript, std::uint64_t mark,
    const std::optional<std::string>& language) {
  if (!(unit.start < mark && mark <= unit.end()) || transcript.tokens.empty()) return std::nullopt;
  const double before = static_cast<double>(mark - unit.start) / kRate;
  const auto& tokens = transcript.tokens;
  std::size_t i = 0;
  while (i < tokens.size() && tokens[i].time < before) ++i;
  if (i == 0) return std::nullopt;
  if (!says_something(transcript.text_of(i))) return std::nullopt;
  auto last = base::text::trim(tokens[i - 1].text);
  const char32_t c = last_char(last);
  bool ends = c == U'。' || c == U'！' || c == U'？' ||
              ((c == U'.' || c == U'!' || c == U'?') && !says_something(last));
  if (!ends && !(language && unpunctuated(*language))) return std::nullopt;
  std::uint64_t at;
  if (i == tokens.size()) {
    at = mark + 2400;
  } else {
    const double t = std::max(0.0, static_cast<double>(tokens[i].time));
    const std::uint64_t next = std::max(mark, unit.start + static_cast<std::uint64_t>(t * kRate));
    at = mark + (next - mark) / 2;
  }
  return std::pair{std::min(at, unit.end()), i};
}

}  // namespace lumra::engine::listen
