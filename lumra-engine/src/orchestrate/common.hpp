#pragma once

// What the translation and caption threads share: small text and time helpers, the
// conversions between the core's glossary values and the terms library's, and the
// speaker labels and names of the lines.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/text.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/core/messages.hpp"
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

inline std::vector<translate::terms::Entry> entries_of(const std::vector<core::Entry>& entries) {
  std::vector<translate::terms::Entry> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(translate::terms::Entry::term(e.source, e.target));
  return out;
}

inline translate::terms::Pack pack_of(const core::Pack& pack) {
  translate::terms::Pack out;
  out.id = pack.id;
  out.entries = entries_of(pack.entries);
  return out;
}

// The speaker labels the speaker thread answered and the names given to them.
class Speakers {
 public:
  // Reads every answer waiting, then the line's label when one came.
  template <class Args>
  core::Speaker speaker_of(std::uint64_t id, Args& args) {
    if (args.said) {
      while (auto said = args.said->try_recv()) labels_[said->id] = said->speaker;
    }
    auto it = labels_.find(id);
    if (it == labels_.end()) return {};
    return core::Speaker{true, it->second};
  }
  void name(std::uint32_t speaker, std::optional<std::string> name) {
    if (name) {
      names_[speaker] = std::move(*name);
    } else {
      names_.erase(speaker);
    }
  }
  void forget_names() { names_.clear(); }
  // The speaker's name, else "Speaker " and the number.
  std::string label(std::uint32_t speaker) const {
    auto it = names_.find(speaker);
    return it != names_.end() ? it->second : "Speaker " + std::to_string(speaker);
  }

 private:
  std::map<std::uint64_t, std::uint32_t> labels_;
  std::map<std::uint32_t, std::string> names_;
};

}  // namespace lumra::engine::orchestrate
