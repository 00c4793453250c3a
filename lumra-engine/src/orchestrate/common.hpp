#pragma once

// What the translation and caption threads share: small text and time helpers, the
// conversions between the core's glossary values and the terms library's.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/text.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/notes/book.hpp"
#include "lumra/translate/terms/pack.hpp"

namespace lumra::engine::orchestrate {

inline std::string trimmed(std::string_view text) { return std::string(base::text::trim(text)); }

// Whole milliseconds, saturating at the largest 32-bit value; 0 for a negative span.
inline std::uint32_t millis(base::Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms <= 0) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
}

// Trimmed, then its first 300 characters.
inline std::string cut_question(std::string_view question) {
  std::string text = trimmed(question);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == 300) return text.substr(0, i);
  }
  return text;
}

inline core::Event unavailable_answer(std::uint64_t id, std::string question) {
  core::event::Answer answer;
  answer.id = id;
  answer.question = std::move(question);
  answer.outcome = "unavailable";
  return answer;
}

// A line's label as the events carry it.
inline core::Speaker speaker_event(std::optional<notes::Label> label) {
  return label ? core::Speaker{true, *label} : core::Speaker{};
}

inline std::vector<translate::terms::Entry> entries_of(const std::vector<core::Entry>& entries) {
  std::vector<translate::terms::Entry> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    auto& entry = out.emplace_back(translate::terms::Entry::term(e.source, e.target));
    entry.variants = e.variants;
    entry.misheard = e.misheard;
    entry.everyday = e.everyday;
  }
  return out;
}

inline translate::terms::Pack pack_of(const core::Pack& pack) {
  translate::terms::Pack out;
  out.id = pack.id;
  out.entries = entries_of(pack.entries);
  return out;
}

}  // namespace lumra::engine::orchestrate
