#pragma once

// Term packs and glossary text: the records every glossary source is read into.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::translate::terms {

enum class PackKind { Terms, Idioms, Names };

// "terms", "idioms" or "names".
std::string_view header_value(PackKind kind);
// "Terms", "Idioms" or "Names".
std::string_view debug_text(PackKind kind);

struct NameFlags {
  bool first = false;
  bool last = false;
  bool common = false;
  bool ko_word = false;
  bool by_sound = false;
  bool operator==(const NameFlags&) const = default;
};

struct Entry {
  std::string source;
  std::string target;
  std::vector<std::string> variants;
  std::vector<std::string> misheard;
  std::string note;
  bool everyday = false;
  std::optional<NameFlags> name;

  // A plain entry; both strings are kept as given.
  static Entry term(std::string source, std::string target);
  bool operator==(const Entry&) const = default;
};

struct [[nodiscard]] PackError {
  std::size_t line = 0;  // 1-based; 0 when the header as a whole is at fault
  std::string message;

  // "glossary pack, line {}: {}" or "glossary pack: {}".
  std::string display() const;
  bool operator==(const PackError&) const = default;
};

struct Pack {
  std::string id;
  std::string title;
  std::map<std::string, std::string> titles;
  PackKind kind = PackKind::Terms;
  std::string version;
  std::string speech;
  std::vector<Entry> entries;

  [[nodiscard]] static std::expected<Pack, PackError> parse(std::string_view text);
  bool operator==(const Pack&) const = default;
};

// One trimmed entry line; the error carries line 0, which the pack reader fills in.
[[nodiscard]] std::expected<Entry, PackError> entry_line(std::string_view line, PackKind kind);

// The user's or the team's glossary text; unreadable lines are skipped.
std::vector<Entry> user_entries(std::string_view text);

// Entries for the attendee names of a calendar event.
std::vector<Entry> attendee_entries(std::span<const std::string> names);

// Whether a lower-case word is one of the everyday words that also serve as names.
bool is_everyday_word(std::string_view lower_word);

}  // namespace lumra::translate::terms
