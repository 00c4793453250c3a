#pragma once

// Captions through an outside translator (the platform's translation service), which
// knows nothing of the glossary: every glossary term of the line goes out as a neutral
// marker and comes back as the glossary's rendering, and the answer is checked like a
// model's.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/numguard/numguard.hpp"
#include "lumra/translate/terms/pack.hpp"
#include "lumra/translate/translator/error.hpp"
#include "lumra/translate/translator/pairs.hpp"

namespace lumra::translate::translator {

// The platform's translation service. May be called from any one thread at a time.
class SystemTranslate {
 public:
  SystemTranslate() = default;
  SystemTranslate(const SystemTranslate&) = delete;
  SystemTranslate& operator=(const SystemTranslate&) = delete;
  virtual ~SystemTranslate() = default;

  [[nodiscard]] virtual std::expected<std::string, Error> translate(std::string_view text,
                                                                    Languages languages) = 0;
  // Whether the service translates this pair at all; every pair by default.
  virtual bool covers(Languages languages) const;
};

// The marker style: "LRZ" and one capital letter, at most 26 markers in a line.
struct Marks {
  static constexpr std::size_t kMost = 26;
  // Whether the text already holds "LRZ" in any ASCII letter case.
  static bool marked(std::string_view text);
};

struct Slot {
  std::string marker;
  std::string target;

  bool operator==(const Slot&) const = default;
};

// (source form, target text).
using TermPair = std::pair<std::string, std::string>;

// The terms to shield: each entry's target up to its first "/", when it is in the target
// script and differs from the source, for the source and each variant.
std::vector<TermPair> shield_terms(std::span<const terms::Entry> entries, ScriptFn target_script);

struct Shielded {
  std::string text;  // the line with markers in place of terms
  std::vector<Slot> slots;
  Marks marks;

  // Longer terms first; case is folded character by character, so a hit always covers
  // whole characters of the line.
  static Shielded make(std::string_view line, std::span<const TermPair> pairs, Marks marks = {});
  // The translation with every marker replaced by its target (Korean particles fitted to
  // it for "ko"), or nothing when the markers did not come back one for one.
  std::optional<std::string> restore(std::string_view translation,
                                     std::string_view target_code) const;
};

struct OutsideTranslation {
  std::string text;
  std::vector<numguard::Flag> flags;
  bool untranslated = false;
  bool negation_flipped = false;
  bool unshielded = false;  // the shielded attempt failed; translated without markers

  bool operator==(const OutsideTranslation&) const = default;
};

[[nodiscard]] std::expected<OutsideTranslation, Error> translate_checked(
    SystemTranslate& translator, const PairPack& pack, std::string_view source,
    std::span<const terms::Entry> entries);

}  // namespace lumra::translate::translator
