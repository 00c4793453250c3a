#pragma once

// Small text tests for choosing between readings of a stretch and for telling
// which language a text is in. Tags are compared by their primary subtag.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::asr {

// Pieces split at white space, keeping letters, digits and "'", lowercased; empty
// pieces dropped.
std::vector<std::string> words(std::string_view text);

struct MarkerCounts {
  std::size_t english = 0;  // on the English list only
  std::size_t listed = 0;   // on the given list only

  bool operator==(const MarkerCounts&) const = default;
};

// Both counts are 0 for texts of fewer than five words.
MarkerCounts counts(std::string_view text, std::span<const std::string> markers);

// The marker lists, in their fixed order.
std::span<const std::string> english_markers();
std::span<const std::string> spanish_markers();

// Whether word checks exist for the language (only Spanish).
bool checks_language(std::string_view tag);
// Clearly in that language.
bool written_in(std::string_view text, std::string_view tag);
// Clearly English rather than that language.
bool written_in_english(std::string_view text, std::string_view tag);
// May be in that language.
bool may_be_written_in(std::string_view text, std::string_view tag);
// That language written in Latin letters (only Japanese).
bool romanized(std::string_view text, std::string_view tag);

// Whether to take the alternative reading, recognised in the spoken language.
bool prefer_spoken_language(std::string_view first, std::string_view alternative,
                            std::string_view tag);
// Holds a letter outside the Latin script.
bool outside_latin(std::string_view text);
// Fewer than 1.2 words a second of its audio.
bool looks_sparse(std::string_view text, std::size_t samples);
bool prefer_latin(std::string_view first, std::string_view alternative);
bool prefer_alternative(std::string_view first, std::string_view alternative);

// What two voices or channels of one stretch said, as one text.
std::string join_voices(std::string_view first, std::string_view second);

}  // namespace lumra::asr
