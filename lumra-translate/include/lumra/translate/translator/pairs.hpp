#pragma once

// The table of the fourteen language pairs: for one direction of one pair, the prompts of
// every model task, the message labels, the draft policy of its two languages and the
// per-language checks and number readers. Rows are plain values that refer to static data.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/numguard/numguard.hpp"
#include "lumra/translate/checks/counts.hpp"
#include "lumra/translate/checks/grounding.hpp"
#include "lumra/translate/checks/nuance.hpp"
#include "lumra/translate/checks/owners.hpp"
#include "lumra/translate/translator/draft.hpp"

namespace lumra::translate::translator {

// Two-letter codes: "en", "ko", "ja", "zh" or "es".
struct Languages {
  std::string_view source;
  std::string_view target;

  bool operator==(const Languages&) const = default;
};

// Negation and soft counts of the source, then of the translation.
using PairRuleFn = std::pair<checks::Counts, checks::Counts> (*)(std::string_view source,
                                                                 std::string_view translation);

struct PairPack {
  DraftMask mask;          // by the target language
  DraftRules draft_rules;  // by the source language
  std::string_view key;    // such as "en-ko"
  Languages languages;
  std::string_view system;  // the translation system prompt
  std::string_view strict;  // added after an answer in the wrong script
  std::string_view terms_label;
  std::string_view context_label;
  std::string_view sentence_label;
  std::string_view recap;
  std::string_view notes;
  std::string_view question;
  checks::grounding::WordFn grounding = nullptr;    // of the target language
  std::span<const std::string_view> topic_openers;  // lower case, of the source language
  checks::owners::NamesRule source_names = nullptr;
  checks::owners::CommitsRule source_commits = nullptr;
  checks::owners::NamesRule target_names = nullptr;
  checks::owners::CommitsRule target_commits = nullptr;
  std::string_view reply;  // rewrites a message in the target language into the source's
  std::span<const checks::nuance::Entry> nuances;
  const numguard::SourceReader* source_reader = nullptr;
  const numguard::TargetReader* target_reader = nullptr;
  checks::CountFn source_negation = nullptr;
  checks::CountFn target_negation = nullptr;
  ScriptFn target_script = nullptr;
  std::span<const std::string_view> credits;  // a final "*" stands for any rest
  PairRuleFn negation_rule = nullptr;         // en-ko and ko-en only
  bool experimental = false;

  // The row of the opposite direction.
  std::optional<PairPack> reverse() const;
  // The system prompt with the names-and-terms block when the trimmed terms are not empty.
  std::string system_text(std::string_view terms) const;
  // The sentence, after the context block when the context is not empty.
  std::string user(std::string_view context, std::string_view sentence) const;
  // A system text sent before, with the wrong-script sentence after a blank line.
  std::string strict_system(std::string_view system_text) const;
  std::vector<numguard::Flag> check_numbers(std::string_view source,
                                            std::string_view translation) const;
  // The marking of the numbers of a shown caption that the source confirms.
  std::vector<std::string> checked_numbers(std::string_view source, std::string_view shown) const;
  bool is_credits_line(std::string_view line) const;
  bool is_hallucination(std::string_view line) const;
  // Whether the translation lost a negation of the source or added one.
  bool negation_flipped(std::string_view source, std::string_view translation) const;
  // Whether a draft answer is a plausible translation that does not talk to the user.
  bool draft_is_translation(std::string_view source, std::string_view draft) const;
  bool opens_topic(std::string_view line) const;
};

// The fourteen rows in table order.
std::span<const PairPack> pair_packs();

// The row of a five-byte pair key, matched exactly.
std::optional<PairPack> pack(std::string_view key);

bool latin_script(std::string_view text);
bool few_latin_words_only(std::string_view text);
bool korean_script(std::string_view text);
bool chinese_script(std::string_view text);
bool japanese_script(std::string_view text);

}  // namespace lumra::translate::translator
