#pragma once

// Condensed captions: how a request for a short subtitle is marked and turned back into
// a full one, and what a short subtitle lost against its source. Pure functions.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/translate/translator/chat.hpp"
#include "lumra/translate/translator/pairs.hpp"

namespace lumra::translate::translator {

// The rule added to the system message and the note added to the user message.
std::string_view condensed_rule();
std::string_view condensed_note();

// What a condensed answer lost.
struct Lost {
  enum class Kind : std::uint8_t { Name = 0, Number = 1, Negation = 2, Hedge = 3 };
  Kind kind = Kind::Negation;
  std::string text;  // the name's first form, or the number's text; empty otherwise

  bool operator==(const Lost&) const = default;
};

// Whether a user message ends with the condensed note.
bool is_condensed(Messages messages);

// The same request without the condensed rule and note.
std::vector<Message> full_request(Messages messages);

// Names first (one per name group whose forms all are missing), then numbers, negation
// and hedge.
std::vector<Lost> lost(const PairPack& pack, std::string_view source, std::string_view answer,
                       std::span<const std::vector<std::string>> names);

}  // namespace lumra::translate::translator
