#pragma once

// The viewer screens' captions: the latest finished lines and the draft of the line being
// spoken, kept from the engine's caption events, and the answer the viewer page polls.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "lumra/base/json.hpp"
#include "settings/queries.hpp"

namespace lumra::nearby {

using base::Json;
using settings::CaptionLook;

struct Caption {
  std::string text;
  std::string lang;
  std::uint64_t id = 0;
  bool operator==(const Caption&) const = default;
};

struct Board {
  static constexpr std::size_t kLines = 6;

  std::deque<Caption> lines;
  std::optional<Caption> draft;
  std::uint64_t rev = 0;

  // Applies one engine event object; events that change nothing leave `rev` alone.
  void apply(const Json& event);
  // The captions answer: only "rev" when the page has it, else the lines and the draft;
  // "server" and "look" always.
  Json answer(std::optional<std::uint64_t> page_rev, bool server, const CaptionLook& look) const;
};

// The default look: "default", "normal", "auto", "system".
CaptionLook default_look();
Json look_json(const CaptionLook& look);

// An event's "id" when it is a non-negative integer.
std::optional<std::uint64_t> whole_id(const Json& event);
// The line id of an event: `whole_id`, else 0.
std::uint64_t event_id(const Json& event);
// A text member, or "" when absent or not a text.
std::string text_at(const Json& event, const char* key);
// "lang"."source" or "lang"."target" of a line event, "" when absent.
std::string lang_at(const Json& event, const char* which);

}  // namespace lumra::nearby
