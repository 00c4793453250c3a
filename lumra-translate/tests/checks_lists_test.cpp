// Every word list carried as data has the size its rule states, so that a copying slip
// (a lost or doubled entry) shows at once.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "checks/lists.hpp"
#include "lumra/translate/checks/nuance.hpp"

namespace lumra::translate::checks {
namespace {

struct Size {
  const char* file;
  const char* key;
  std::size_t size;
};

constexpr Size kSizes[] = {
    {"checks-negation.json", "english_negations", 12},
    {"checks-negation.json", "english_tag_pronouns", 10},
    {"checks-negation.json", "japanese_soft", 9},
    {"checks-negation.json", "japanese_neutral", 35},
    {"checks-negation.json", "japanese_markers", 15},
    {"checks-negation.json", "japanese_openers", 2},
    {"checks-negation.json", "japanese_not_conditional", 24},
    {"checks-negation.json", "japanese_sentence_ends", 6},
    {"checks-negation.json", "chinese_soft", 6},
    {"checks-negation.json", "chinese_neutral", 52},
    {"checks-negation.json", "chinese_negators", 8},
    {"checks-negation.json", "chinese_a_not_a", 3},
    {"checks-negation.json", "chinese_negation_characters", 12},
    {"checks-negation.json", "spanish_negations", 12},
    {"checks-negation.json", "zh_yes", 17},
    {"checks-negation.json", "zh_but", 5},
    {"checks-negation.json", "ja_yes", 5},
    {"checks-negation.json", "ja_but", 2},
    {"checks-negation.json", "korean_eop_stems", 15},
    {"checks-negation.json", "korean_eop_particles", 5},
    {"checks-negation.json", "korean_an_continuations", 41},
    {"checks-negation.json", "korean_negation_parts", 10},
    {"checks-negation.json", "korean_prohibitive_after_ji", 8},
    {"checks-negation.json", "korean_lack", 6},
    {"checks-negation.json", "korean_only_exceptions", 6},
    {"checks-negation.json", "pair_stem_change_phrases", 12},
    {"checks-negation.json", "pair_stem_change_words", 4},
    {"checks-negation.json", "pair_stem_endless_phrases", 12},
    {"checks-negation.json", "pair_stem_certain_phrases", 8},
    {"checks-negation.json", "pair_denial_nouns", 9},
    {"checks-negation.json", "pair_negators", 9},
    {"checks-negation.json", "pair_denial_verbs", 24},
    {"checks-negation.json", "pair_korean_denials", 10},
    {"checks-negation.json", "pair_must_continuations", 10},
    {"checks-hedge.json", "english_hedges", 19},
    {"checks-hedge.json", "english_soft", 21},
    {"checks-hedge.json", "spanish_hedges", 19},
    {"checks-hedge.json", "spanish_conditional_endings", 4},
    {"checks-hedge.json", "spanish_soft", 10},
    {"checks-hedge.json", "chinese_hedges", 25},
    {"checks-hedge.json", "chinese_soft", 10},
    {"checks-hedge.json", "japanese_hedges", 17},
    {"checks-hedge.json", "japanese_soft", 7},
    {"checks-hedge.json", "korean_place_nouns", 12},
    {"checks-hedge.json", "korean_hedges", 11},
    {"checks-hedge.json", "korean_soft", 9},
    {"checks-remark.json", "style_words", 12},
    {"checks-remark.json", "meta_words", 12},
    {"checks-remark.json", "note_separators", 4},
    {"checks-remark.json", "alternative_words", 4},
    {"checks-remark.json", "cut_markers", 17},
    {"checks-remark.json", "apology_en", 10},
    {"checks-remark.json", "apology_ko", 10},
    {"checks-remark.json", "apology_ja", 5},
    {"checks-remark.json", "apology_zh", 10},
    {"checks-remark.json", "apology_es", 6},
    {"checks-remark.json", "verbs_en", 2},
    {"checks-remark.json", "verbs_ko", 6},
    {"checks-remark.json", "verbs_ja", 6},
    {"checks-remark.json", "verbs_zh", 12},
    {"checks-remark.json", "verbs_es", 3},
    {"checks-remark.json", "translating_en", 3},
    {"checks-remark.json", "translating_ko", 2},
    {"checks-remark.json", "translating_ja", 2},
    {"checks-remark.json", "translating_zh", 4},
    {"checks-remark.json", "translating_es", 2},
    {"checks-remark.json", "cannot_hear_en", 9},
    {"checks-remark.json", "cannot_hear_ko", 7},
    {"checks-remark.json", "cannot_hear_ja", 4},
    {"checks-remark.json", "cannot_hear_zh", 8},
    {"checks-remark.json", "cannot_hear_es", 7},
    {"checks-remark.json", "hearing_en", 12},
    {"checks-remark.json", "hearing_ko", 11},
    {"checks-remark.json", "hearing_ja", 6},
    {"checks-remark.json", "hearing_zh", 8},
    {"checks-remark.json", "hearing_es", 9},
    {"checks-grounding.json", "english_stop_words", 71},
    {"checks-grounding.json", "spanish_stop_words", 73},
    {"checks-grounding.json", "korean_particles", 51},
    {"checks-grounding.json", "korean_endings", 130},
    {"checks-grounding.json", "korean_derivations", 25},
    {"checks-grounding.json", "korean_stop_words", 146},
    {"checks-grounding.json", "korean_aux_3", 3},
    {"checks-grounding.json", "korean_aux_2", 12},
    {"checks-grounding.json", "korean_aux_1", 4},
    {"checks-backchannel.json", "en", 25},
    {"checks-backchannel.json", "en_pairs", 7},
    {"checks-backchannel.json", "ko", 34},
    {"checks-backchannel.json", "es", 15},
    {"checks-backchannel.json", "fr", 14},
    {"checks-backchannel.json", "de", 16},
    {"checks-backchannel.json", "zh", 19},
    {"checks-backchannel.json", "ja", 17},
    {"checks-backchannel.json", "hesitation_en", 10},
    {"checks-backchannel.json", "hesitation_ko", 10},
    {"checks-backchannel.json", "hesitation_ko_exact", 1},
    {"checks-owners.json", "english_not_actor", 35},
    {"checks-owners.json", "english_first_person", 8},
    {"checks-owners.json", "english_agreement", 10},
    {"checks-owners.json", "english_name_breaks", 7},
    {"checks-owners.json", "korean_honorifics", 2},
    {"checks-owners.json", "korean_subject_particles", 7},
    {"checks-owners.json", "korean_object_particles", 11},
    {"checks-owners.json", "korean_commit_parts", 8},
    {"checks-owners.json", "korean_commit_openings", 5},
};

TEST(ChecksLists, EveryListHasItsStatedSize) {
  for (const auto& s : kSizes) {
    const auto& d = data_file(s.file);
    ASSERT_TRUE(d.contains(s.key)) << s.file << " " << s.key;
    EXPECT_EQ(d[s.key].size(), s.size) << s.file << " " << s.key;
  }
}

TEST(ChecksLists, NoListHoldsAnEntryTwice) {
  for (const auto& s : kSizes) {
    const auto& v = data_file(s.file)[s.key];
    std::set<std::string> seen;
    for (const auto& e : v) EXPECT_TRUE(seen.insert(e.dump()).second) << s.key << " " << e.dump();
  }
}

TEST(ChecksLists, EveryStoredListIsChecked) {
  for (const char* file :
       {"checks-negation.json", "checks-hedge.json", "checks-remark.json", "checks-grounding.json",
        "checks-backchannel.json", "checks-owners.json"}) {
    for (const auto& [key, value] : data_file(file).items()) {
      bool listed = false;
      for (const auto& s : kSizes) listed = listed || (s.file == std::string(file) && s.key == key);
      EXPECT_TRUE(listed) << file << " " << key;
    }
  }
}

TEST(ChecksLists, NuanceTableHasTwentyFourEntriesWithNotes) {
  auto entries = nuance::en_ko_entries();
  ASSERT_EQ(entries.size(), 24u);
  std::size_t phrases = 0;
  for (const auto& e : entries) {
    EXPECT_FALSE(e.phrases.empty());
    EXPECT_FALSE(e.note.empty());
    phrases += e.phrases.size();
  }
  EXPECT_EQ(phrases, 58u);
  EXPECT_EQ(entries[15].phrases,
            (std::vector<std::string>{"to be honest", "frankly", "to be frank"}));
}

}  // namespace
}  // namespace lumra::translate::checks
