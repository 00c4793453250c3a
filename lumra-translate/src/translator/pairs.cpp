#include "lumra/translate/translator/pairs.hpp"

#include <array>
#include <tuple>

#include "lumra/base/text.hpp"
#include "lumra/numguard/lang/en.hpp"
#include "lumra/numguard/lang/es.hpp"
#include "lumra/numguard/lang/han.hpp"
#include "lumra/numguard/lang/ko.hpp"
#include "lumra/numguard/shown.hpp"
#include "lumra/translate/checks/negation.hpp"
#include "lumra/translate/checks/remark.hpp"
#include "lumra/translate/checks/repeat.hpp"
#include "texts.hpp"

namespace lumra::translate::translator {
namespace {

namespace text = base::text;

constexpr std::string_view kTermsLabel = "Names and terms";
constexpr std::string_view kContextLabel = "Previous sentences (context only, do not translate)";
constexpr std::string_view kSentenceLabel = "Sentence to translate";

// What differs per language, as the rows take it for their source or target side.
struct Language {
  std::string_view code;
  checks::CountFn negation;
  checks::owners::NamesRule names;
  checks::owners::CommitsRule commits;
  checks::grounding::WordFn grounding;
  ScriptFn script;
  const numguard::SourceReader* source_reader;
  const numguard::TargetReader* target_reader;
  DraftMask mask;
  DraftRules rules;
};

const numguard::lang::en::English kEnglish;
const numguard::lang::ko::Korean kKorean;
const numguard::lang::ja::Japanese kJapanese;
const numguard::lang::zh::Chinese kChinese;
const numguard::lang::es::Spanish kSpanish;

const Language& language(std::string_view code) {
  static const Language kLanguages[] = {
      {"en",
       &checks::negation::english,
       &checks::owners::english_names,
       &checks::owners::english_commits,
       &checks::grounding::english,
       &latin_script,
       &kEnglish,
       &kEnglish,
       DraftMask::words(1),
       {3, &no_clause_end, 0.0f, false, false}},
      {"ko",
       &checks::negation::korean,
       &checks::owners::korean_names,
       &checks::owners::korean_commits,
       &checks::grounding::korean,
       &korean_script,
       &kKorean,
       &kKorean,
       DraftMask::words(1),
       {2, &korean_clause_end, 2.5f, true, false}},
      {"ja",
       &checks::negation::japanese,
       &checks::owners::any_names,
       checks::owners::ANY,
       &checks::grounding::japanese,
       &japanese_script,
       &kJapanese,
       &kJapanese,
       DraftMask::chars(3),
       {6, &japanese_clause_end, 2.5f, true, true}},
      {"zh",
       &checks::negation::chinese,
       &checks::owners::any_names,
       checks::owners::ANY,
       &checks::grounding::chinese,
       &chinese_script,
       &kChinese,
       &kChinese,
       DraftMask::chars(2),
       {5, &no_clause_end, 0.0f, false, true}},
      {"es",
       &checks::negation::spanish,
       &checks::owners::any_names,
       checks::owners::ANY,
       &checks::grounding::spanish,
       &latin_script,
       &kSpanish,
       &kSpanish,
       DraftMask::words(1),
       {3, &no_clause_end, 0.0f, false, false}},
  };
  for (const auto& l : kLanguages) {
    if (l.code == code) return l;
  }
  return kLanguages[0];
}

std::pair<checks::Counts, checks::Counts> ko_en(std::string_view source,
                                                std::string_view translation) {
  auto [english, korean] = checks::negation::english_korean(translation, source);
  return {korean, english};
}

struct Row {
  std::string_view key;
  bool experimental;
  PairRuleFn rule;
};

constexpr Row kRows[] = {
    {"en-ko", false, &checks::negation::english_korean},
    {"ko-en", false, &ko_en},
    {"ko-ja", false, nullptr},
    {"ko-zh", false, nullptr},
    {"ko-es", false, nullptr},
    {"en-ja", true, nullptr},
    {"en-zh", true, nullptr},
    {"en-es", false, nullptr},
    {"ja-en", true, nullptr},
    {"zh-en", true, nullptr},
    {"es-en", false, nullptr},
    {"ja-ko", true, nullptr},
    {"zh-ko", true, nullptr},
    {"es-ko", true, nullptr},
};

PairPack built(const Row& row) {
  const Languages codes{row.key.substr(0, 2), row.key.substr(3, 2)};
  const Language& s = language(codes.source);
  const Language& t = language(codes.target);
  const auto& prompts = texts::prompts(row.key);
  PairPack p;
  p.mask = t.mask;
  p.draft_rules = s.rules;
  p.key = row.key;
  p.languages = codes;
  p.system = prompts.system;
  p.strict = prompts.strict;
  p.terms_label = kTermsLabel;
  p.context_label = kContextLabel;
  p.sentence_label = kSentenceLabel;
  p.recap = prompts.recap;
  p.notes = prompts.notes;
  p.question = prompts.question;
  p.grounding = t.grounding;
  p.topic_openers = texts::phrases("topic_openers", codes.source);
  p.source_names = s.names;
  p.source_commits = s.commits;
  p.target_names = t.names;
  p.target_commits = t.commits;
  p.reply = prompts.reply;
  if (row.key == "en-ko") p.nuances = checks::nuance::en_ko_entries();
  p.source_reader = s.source_reader;
  p.target_reader = t.target_reader;
  p.source_negation = s.negation;
  p.target_negation = t.negation;
  p.target_script = t.script;
  p.credits = texts::phrases("credits", codes.source);
  p.negation_rule = row.rule;
  p.experimental = row.experimental;
  return p;
}

const std::array<PairPack, std::size(kRows)>& table() {
  static const auto kTable = [] {
    std::array<PairPack, std::size(kRows)> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = built(kRows[i]);
    return out;
  }();
  return kTable;
}

std::string alphanumeric_lower(std::string_view s) {
  std::string kept;
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = text::next_char(s, pos);
    if (text::is_alphanumeric(c)) text::append_utf8(kept, c);
  }
  return text::lower(kept);
}

}  // namespace

std::span<const PairPack> pair_packs() { return table(); }

std::optional<PairPack> pack(std::string_view key) {
  if (key.size() != 5) return std::nullopt;
  for (const auto& row : table()) {
    if (row.key == key) return row;
  }
  return std::nullopt;
}

std::optional<PairPack> PairPack::reverse() const {
  for (const auto& row : table()) {
    if (row.languages.source == languages.target && row.languages.target == languages.source) {
      return row;
    }
  }
  return std::nullopt;
}

std::string PairPack::system_text(std::string_view terms) const {
  const std::string_view trimmed = text::trim(terms);
  std::string out(system);
  if (!trimmed.empty()) {
    out += "\n\n";
    out += terms_label;
    out += ": ";
    out += trimmed;
  }
  return out;
}

std::string PairPack::user(std::string_view context, std::string_view sentence) const {
  std::string out;
  if (!context.empty()) {
    out += context_label;
    out += ": ";
    out += context;
    out += "\n\n";
  }
  out += sentence_label;
  out += ": ";
  out += sentence;
  return out;
}

std::string PairPack::strict_system(std::string_view system_text) const {
  std::string out(system_text);
  out += "\n\n";
  out += strict;
  return out;
}

std::vector<numguard::Flag> PairPack::check_numbers(std::string_view source,
                                                    std::string_view translation) const {
  return numguard::check(source, translation, *source_reader, *target_reader);
}

std::vector<std::string> PairPack::checked_numbers(std::string_view source,
                                                   std::string_view shown) const {
  return numguard::shown::checked(source, shown, *source_reader, *target_reader);
}

bool PairPack::is_credits_line(std::string_view line) const {
  return checks::hallucination::matches_with(line, credits, false);
}

bool PairPack::is_hallucination(std::string_view line) const {
  return checks::hallucination::matches_with(line, credits, true);
}

bool PairPack::negation_flipped(std::string_view source, std::string_view translation) const {
  if (alphanumeric_lower(source) == alphanumeric_lower(translation)) return false;
  checks::Counts s;
  checks::Counts t;
  if (negation_rule) {
    std::tie(s, t) = negation_rule(source, translation);
  } else {
    s = source_negation(source);
    t = target_negation(translation);
  }
  if (s.plain > 0 && t.plain == 0 && t.soft == 0) return true;
  if (s.plain == 0 && t.plain > 0 && s.soft == 0) return true;
  return checks::negation::answer_flipped(languages.source, languages.target, source, translation);
}

bool PairPack::draft_is_translation(std::string_view source, std::string_view draft) const {
  return is_translation(source, draft, target_script) &&
         !checks::aside::addresses_user(languages.source, languages.target, source, draft);
}

bool PairPack::opens_topic(std::string_view line) const {
  const std::string lower = text::lower(line);
  for (std::string_view opener : topic_openers) {
    if (lower.find(opener) != std::string::npos) return true;
  }
  return false;
}

}  // namespace lumra::translate::translator
