#pragma once

// The register the user chose for what the system writes for them, and the polish of a
// text the user wrote in English or Korean. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::translate::translator {

enum class Tone : std::uint8_t { Casual = 0, Polite = 1 };

// Exactly "casual" is `Casual`; anything else is `Polite`.
Tone tone_from_setting(std::string_view setting);

// The tone rule added to a request.
std::string_view tone_rule(Tone tone);

namespace polish {

// "ko" for a text whose letters are Hangul and Latin with at least one Hangul, "en" for
// Latin letters only, nothing otherwise.
std::optional<std::string_view> language(std::string_view text);

// The system prompt of a rewrite in "en" or "ko", with the tone rule when one is chosen.
std::optional<std::string> instruction(std::string_view language, std::optional<Tone> tone);

// A blank put between a digit and a clock marker right after it ("3pm" is "3 pm").
std::string clock_spaced(std::string_view text);

struct Warnings {
  bool numbers_changed = false;
  bool negation_flipped = false;

  bool operator==(const Warnings&) const = default;
};

// What the rewrite changed that the caller warns about.
Warnings check(std::string_view language, std::string_view original, std::string_view rewrite);

}  // namespace polish
}  // namespace lumra::translate::translator
