#pragma once

// The phones that joined through the phone server and what they read: at most eight
// phones, numbered in join order and never renumbered, the last eight final lines with
// their translations, the line being spoken and a revision that tells a phone whether
// anything changed. Not safe for threads by itself: it lives under the room lock.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "nearby/lan/lan.hpp"

namespace lumra::phones {

using base::Json;

inline constexpr std::size_t kMostPhones = 8;
inline constexpr std::size_t kMostLines = 8;
inline constexpr std::size_t kMostNameChars = 24;
inline constexpr auto kPhoneExpiry = std::chrono::seconds(20);

struct Phone {
  std::string token;
  std::string name;
  base::Instant seen;
  std::string lang;
  std::uint32_t number = 0;
};

struct Entry {
  std::string text;
  std::string lang;
  std::string translation;
  std::string translation_lang;
  std::vector<std::pair<std::string, std::string>> also;
  std::optional<std::uint32_t> speaker;
  std::uint64_t id = 0;
};

struct Partial {
  std::optional<std::uint32_t> speaker;
  std::uint64_t id = 0;
  std::string text;
};

// Characters no shown name keeps: the controls, and the bidirectional controls that
// would make a name read as another and turn around the text drawn after it.
bool unshown_in_name(char32_t c);

// Those characters, quotes, ampersands and angle brackets dropped; the first 24
// characters of the rest.
std::string clean_name(std::string_view raw);

// Whose sound an engine event is of. Only a session that hears the phones' own feed
// speaks with the phones' numbers; any other session's "speaker" is its own guess
// among the people at the computer, which no phone may take for its own.
enum class Heard : bool { Elsewhere, FromPhones };

using nearby::lan::same_secret;

class Room {
 public:
  Room() = default;
  Room(std::string first, std::string second) : languages_{std::move(first), std::move(second)} {}

  const std::pair<std::string, std::string>& languages() const { return languages_; }
  bool has_language(std::string_view lang) const {
    return lang == languages_.first || lang == languages_.second;
  }
  const std::vector<Phone>& phones() const { return phones_; }
  const std::deque<Entry>& entries() const { return entries_; }
  const std::optional<Partial>& partial() const { return partial_; }
  std::uint64_t rev() const { return rev_; }

  // The new phone's number, or nothing when the room is full (after expiring the silent).
  std::optional<std::uint32_t> add(std::string token, std::string_view raw_name, std::string lang,
                                   base::Instant now);
  // The phone with that token, its last-seen time set to `now`; null for an empty token.
  Phone* find(std::string_view token, base::Instant now);
  // Numbers of the phones silent for 20 s or more, removed.
  std::vector<std::uint32_t> expire(base::Instant now);
  bool remove(std::uint32_t number);
  // The phone's shown name: its own, or the template with "{n}" as its number.
  std::optional<std::string> name_of(std::uint32_t number, std::string_view phone_word) const;
  // The line objects for one phone, in its reading language.
  Json view(std::string_view lang, std::string_view phone_word,
            std::optional<std::uint32_t> viewer) const;
  // One engine event, as the captions keep it (already masked); its line is credited to
  // the phone of its "speaker" only when its sound came from the phones.
  void apply(const Json& event, Heard heard);
  // A new engine run: its line ids start again, so the old lines and partial go.
  void clear_lines();
  // No phones, no lines, numbering from 1; the languages stay.
  void reset();

 private:
  Entry* entry(std::uint64_t id);

  std::pair<std::string, std::string> languages_;
  std::vector<Phone> phones_;
  std::deque<Entry> entries_;
  std::optional<Partial> partial_;
  std::uint64_t rev_ = 0;
  std::uint32_t next_number_ = 1;
};

// The engine event fields as this side reads them: wrong types read as empty, 0 or none.
std::string text_of(const Json& event, std::string_view key);
std::uint64_t id_of(const Json& event);
std::optional<std::uint32_t> speaker_of(const Json& event);

}  // namespace lumra::phones
