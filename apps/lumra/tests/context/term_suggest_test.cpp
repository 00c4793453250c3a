// Term suggestions: saved meetings written by the test (recurring and one-off terms, files
// too large, misnamed or broken), the list's limits, adding and dismissing, and a kept
// correction and an added suggestion saved at the same time.

#include "context/term_suggest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "settings_kept.hpp"

namespace lumra::context::suggest {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

fs::path notes(const fs::path& dir, std::uint64_t start, const base::Json& members) {
  base::Json doc = members;
  doc["lumra_notes"] = 1;
  const fs::path p = dir / fmt::format("lumra-notes-{}.json", start);
  testing::write_file(p, doc.dump());
  return p;
}

Strings ids(const std::vector<Listed>& listing) {
  Strings out;
  for (const auto& l : listing) out.push_back(l.id);
  return out;
}

// Three meetings: Kovet and Nimbus in the two newest, the others once.
void three_meetings(const fs::path& dir) {
  notes(dir, 3000,
        {{"notes",
          "We reviewed Orvel with Kovet. The launch of Nimbus slipped. Budget talks "
          "went well. We use X daily and spent $3.5M."}});
  notes(dir, 2000,
        {{"transcript",
          {{{"text", "Then we met Kovet and the NIMBUS team."}},
           {{"text", "Budget was fine, said Kovet. We use X daily and spent $3.5M."}}}}});
  notes(dir, 1000, {{"marks", {{"a", "We met Zeta once."}, {"b", {"We saw Quasar here.", 42}}}}});
}

TEST(Recurring, TermsOfAtLeastTwoMeetingsInTheNewestSpelling) {
  testing::TempDir dir("lumra-notes");
  three_meetings(dir.path());
  const auto listing = newest_meetings(dir.path());
  EXPECT_EQ(ids(listing), (Strings{"lumra-notes-3000", "lumra-notes-2000", "lumra-notes-1000"}));
  EXPECT_EQ(recurring(dir.path(), listing), (std::vector<Recurring>{{"Kovet", 2}, {"Nimbus", 2}}));
}

TEST(Recurring, OnlyWellNamedReadableFilesUpToTheLimitCount) {
  testing::TempDir dir("lumra-notes");
  const base::Json talk = {{"notes", "We met Kovet today."}};
  notes(dir.path(), 10, talk);
  // Exactly the limit is read: the document padded with spaces.
  const fs::path full = notes(dir.path(), 20, talk);
  std::string bytes = testing::read_file(full);
  bytes.resize(kLargestNotes, ' ');
  testing::write_file(full, bytes);
  // One byte more is skipped without being read (a sparse file).
  const fs::path over = dir / "lumra-notes-30.json";
  testing::write_file(over, "");
  ASSERT_EQ(::truncate(over.c_str(), static_cast<off_t>(kLargestNotes + 1)), 0);
  testing::write_file(dir / "lumra-notes-40.txt", talk.dump());
  testing::write_file(dir / "notes-50.json", talk.dump());
  testing::write_file(dir / "lumra-notes-.json", talk.dump());
  testing::write_file(dir / "lumra-notes-123456789012345678901.json", talk.dump());
  testing::write_file(dir / "lumra-notes-60.json", "{not json");
  testing::write_file(dir / "lumra-notes-70.json", R"({"notes": "We met Kovet today."})");
  testing::write_file(dir / "lumra-notes-80.json",
                      R"({"lumra_notes": -1, "notes": "We met Kovet today."})");
  testing::write_file(dir / "lumra-notes-90.json",
                      "{\"lumra_notes\": 1, \"notes\": \"We met Kovet \xff today.\"}");
  fs::create_directories(dir / "lumra-notes-95.json");

  const auto listing = newest_meetings(dir.path());
  EXPECT_EQ(ids(listing), (Strings{"lumra-notes-90", "lumra-notes-80", "lumra-notes-70",
                                   "lumra-notes-60", "lumra-notes-20", "lumra-notes-10"}));
  // Only the meetings 10 and 20 are read: Kovet counts twice.
  EXPECT_EQ(recurring(dir.path(), listing), (std::vector<Recurring>{{"Kovet", 2}}));
  EXPECT_TRUE(newest_meetings(dir / "missing").empty());
}

TEST(Recurring, OnlyTheTwentyNewestAreRead) {
  testing::TempDir dir("lumra-notes");
  for (std::uint64_t start = 1; start <= 30; ++start) {
    notes(dir.path(), start * 7 % 31, {{"notes", fmt::format("We met Kovet {}.", start)}});
  }
  const auto listing = newest_meetings(dir.path());
  ASSERT_EQ(listing.size(), kNewestMeetings);
  for (std::size_t i = 0; i < listing.size(); ++i) EXPECT_EQ(listing[i].start, 30 - i);
  EXPECT_EQ(recurring(dir.path(), listing), (std::vector<Recurring>{{"Kovet", 20}}));
}

TEST(Recurring, RandomAndLargeNotesAreReadWithoutHarm) {
  testing::TempDir dir("lumra-notes");
  std::mt19937 rng(58);
  const std::string_view pieces[] = {"{",     "}",     "[",     "]",          "\"",          ":",
                                     ",",     "notes", "marks", "transcript", "lumra_notes", "1",
                                     "Kovet", " ",     "\\",    "\xff",       "Orvel.",      "-2"};
  for (std::uint64_t i = 0; i < 60; ++i) {
    std::string s = i % 2 ? "{\"lumra_notes\": 1, \"notes\": " : "";
    const int n = static_cast<int>(rng() % 120);
    for (int k = 0; k < n; ++k) s += pieces[rng() % std::size(pieces)];
    testing::write_file(dir / fmt::format("lumra-notes-{}.json", i), s);
  }
  (void)recurring(dir.path(), newest_meetings(dir.path()));

  testing::TempDir big("lumra-notes-big");
  base::Json lines = base::Json::array();
  for (int i = 0; lines.dump().size() < 100'000; ++i) {
    lines.push_back({{"text", fmt::format("We asked Kovet about Project{} today.", i)}});
  }
  notes(big.path(), 2, {{"transcript", lines}});
  notes(big.path(), 1, {{"transcript", lines}});
  const auto terms = recurring(big.path(), newest_meetings(big.path()));
  ASSERT_GT(terms.size(), 100u);
  EXPECT_EQ(terms[0], (Recurring{"Kovet", 2}));
}

TEST(RecurringCache, AnUnchangedListingReusesTheTermsATouchedFileRecomputes) {
  testing::TempDir dir("lumra-notes");
  const base::Json kovet = {{"notes", "We met Kovet today."}};
  const base::Json zorro = {{"notes", "We met Zorro today."}};
  notes(dir.path(), 1, kovet);
  const fs::path second = notes(dir.path(), 2, kovet);
  RecurringCache cache;
  EXPECT_EQ(cache.terms(dir.path(), newest_meetings(dir.path())),
            (std::vector<Recurring>{{"Kovet", 2}}));

  // Same size and time: the cached terms stand, though the text changed.
  const auto when = fs::last_write_time(second);
  notes(dir.path(), 2, zorro);
  fs::last_write_time(second, when);
  EXPECT_EQ(cache.terms(dir.path(), newest_meetings(dir.path())),
            (std::vector<Recurring>{{"Kovet", 2}}));
  // A touched file is read again.
  fs::last_write_time(second, when + std::chrono::seconds(5));
  EXPECT_TRUE(cache.terms(dir.path(), newest_meetings(dir.path())).empty());
  // So is a renamed one, and another folder.
  fs::rename(second, dir / "lumra-notes-3.json");
  notes(dir.path(), 3, kovet);
  EXPECT_EQ(cache.terms(dir.path(), newest_meetings(dir.path())),
            (std::vector<Recurring>{{"Kovet", 2}}));
  testing::TempDir other("lumra-notes-other");
  EXPECT_TRUE(cache.terms(other.path(), newest_meetings(other.path())).empty());
}

TEST(Suggestions, SourcesFirstThenAtMostTwelveFromMeetings) {
  std::vector<std::pair<std::string, Source>> sources;
  for (int i = 0; i < 20; ++i) sources.emplace_back(fmt::format("Source{}", i), Source::Event);
  std::vector<Recurring> rec;
  for (int i = 0; i < 13; ++i) rec.push_back(Recurring{fmt::format("Meeting{}", i), 2});
  auto got = suggestions(sources, {}, rec);
  ASSERT_EQ(got.size(), kMostSuggestions);
  EXPECT_EQ(got[20], (Suggestion{"Meeting0", 2, Source::Meetings}));
  EXPECT_EQ(got[23].term, "Meeting3");

  got = suggestions({}, {"meeting0"}, rec);
  ASSERT_EQ(got.size(), kMostFromMeetings);  // a known one does not count towards the twelve
  EXPECT_EQ(got.front().term, "Meeting1");
  EXPECT_EQ(got.back().term, "Meeting12");
}

TEST(Suggestions, KnownDismissedAndRepeatedTermsAreLeftOut) {
  const std::vector<std::pair<std::string, Source>> sources = {
      {"Dana Lee", Source::Person},   {"Orvel", Source::Event},     {"orvell", Source::Event},
      {"or bell", Source::Event},     {"3.5M", Source::Event},      {"X", Source::Event},
      {"dana lee", Source::Material}, {"Nimbus", Source::Material}, {"", Source::Material}};
  std::set<std::string> known_terms = known("Orvel | 오벨 | Orvell, ~or bell");
  EXPECT_EQ(known_terms, (std::set<std::string>{"orvel", "orvell"}));
  known_terms.insert("nimbus");  // dismissed
  const auto got = suggestions(sources, known_terms, std::vector<Recurring>{{"DANA LEE", 3}});
  EXPECT_EQ(got, (std::vector<Suggestion>{{"Dana Lee", 0, Source::Person},
                                          {"or bell", 0, Source::Event}}));
  EXPECT_EQ(view(got), base::Json::parse(R"([{"term": "Dana Lee", "from": "person", "meetings": 0},
      {"term": "or bell", "from": "event", "meetings": 0}])"));
}

TEST(Suggestions, TheCurrentListFromTheMaterialAndTheNotes) {
  testing::TempDir dir("lumra-notes");
  three_meetings(dir.path());
  testing::write_file(dir / "meeting.ics",
                      "BEGIN:VEVENT\nSUMMARY:Quasar sync\nATTENDEE;CN=Dana Lee:mailto:d@x.com\n"
                      "END:VEVENT\n");
  material::Material m;
  m.set("We plan Orvel with Kovet.");
  ASSERT_TRUE(m.open_event(dir / "meeting.ics"));
  m.dismiss_suggestion("ORVEL");
  RecurringCache cache;
  EXPECT_EQ(current(dir.path(), "Nimbus", m, cache), base::Json::parse(R"([
      {"term": "Dana Lee", "from": "person", "meetings": 0},
      {"term": "Quasar", "from": "event", "meetings": 0},
      {"term": "Kovet", "from": "material", "meetings": 0}])"));
}

TEST(AddSuggestion, OneTrimmedLineOrInvalid) {
  test::SettingsKept kept;
  const auto edit = edit_through(kept.writer);
  EXPECT_EQ(add("  Kovet  ", edit), "Kovet");
  EXPECT_EQ(glossary_with("Orvel\n\n \n", " Nimbus "), "Orvel\nNimbus");
  EXPECT_EQ(add("Nimbus", edit), "Kovet\nNimbus");
  for (const char* bad : {"Kim, Minsu", "Acme (Labs)", "a|b", "  ", "~x"}) {
    EXPECT_EQ(add(bad, edit), std::unexpected(std::string("invalid"))) << bad;
  }
  // Too long or known already: nothing changes and the answer is the glossary.
  EXPECT_EQ(add(std::string(61, 'k'), edit), "Kovet\nNimbus");
  EXPECT_EQ(add("KOVET", edit), "Kovet\nNimbus");
  EXPECT_EQ(add("Kovet\n", edit), std::unexpected(std::string("invalid")));
  EXPECT_EQ(kept.glossary(), "Kovet\nNimbus");
  EXPECT_EQ(has_separator("a\rb"), true);
  EXPECT_EQ(has_separator("Kovet"), false);
}

TEST(AddSuggestion, AKeptCorrectionAndAnAddedTermAtTheSameTimeBothLand) {
  test::SettingsKept kept;
  const auto edit = edit_through(kept.writer);
  material::Material m;
  constexpr int kEach = 25;
  std::jthread keeper([&] {
    for (int i = 0; i < kEach; ++i) {
      auto done = m.correct(fmt::format("heard{}", i), fmt::format("Kept{}", i), true, edit);
      EXPECT_TRUE(done) << done.error();
    }
  });
  std::jthread adder([&] {
    for (int i = 0; i < kEach; ++i) {
      auto done = add(fmt::format("Added{}", i), edit);
      EXPECT_TRUE(done) << done.error();
    }
  });
  keeper.join();
  adder.join();
  const std::string glossary = kept.glossary();
  for (int i = 0; i < kEach; ++i) {
    EXPECT_NE(glossary.find(fmt::format("Kept{} | | ~heard{}", i, i)), std::string::npos) << i;
    EXPECT_NE(glossary.find(fmt::format("Added{}", i)), std::string::npos) << i;
  }
  EXPECT_EQ(std::count(glossary.begin(), glossary.end(), '\n'), 2 * kEach - 1);
}

TEST(CollectText, EveryStringAtAnyDepthInOrder) {
  Strings out;
  collect_text(base::Json::parse(R"({"b": ["x", {"z": "y", "a": 3}], "a": "w", "c": null})"), out);
  EXPECT_EQ(out, (Strings{"w", "x", "y"}));
}

}  // namespace
}  // namespace lumra::context::suggest
