#pragma once

// The end-of-meeting card: the final notes, the marked moments and their translation,
// kept in memory while its window is open.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "lumra/base/json.hpp"

namespace lumra::meeting {

using Json = base::Json;

inline constexpr int kAskMinutes = 5;

// Whether the notes have a summary text, a decision or an action (topics alone do not).
bool notes_to_show(const Json& notes);

// The card's core ("started", "ended", "saved", "notes", "no_notes", "marks",
// "translation"), or none when there is nothing at all to show.
std::optional<Json> card(const std::optional<Json>& notes, const Json& kept_marks,
                         const std::optional<Json>& translation, std::uint64_t started, bool saved,
                         std::size_t lines, std::uint64_t now);

// The stored card; every call may come from any thread.
class Ended {
 public:
  std::optional<Json> get() const;
  void set(std::optional<Json> card);
  // A sample card is cleared (answers whether it was); a real one stays.
  bool clear_sample();
  // A stored card of another meeting than the one that began at `started` gives way to
  // the word that this one's is being made: {"started", "ended": `now`, "making": true,
  // "ask": false}. Answers whether it did; with no card stored there is none to replace.
  bool making(std::uint64_t started, std::uint64_t now);
  // The word that the card of that meeting is being made goes; answers whether it did.
  bool unmade(std::uint64_t started);
  // The card of the meeting that started then stops taking questions; answers whether
  // it did (the window is then told "ended-ask").
  bool close_ask(std::uint64_t started);

 private:
  mutable std::mutex mutex_;  // guards card_
  std::optional<Json> card_;
};

}  // namespace lumra::meeting
