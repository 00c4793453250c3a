// The meeting's material: pasted text, corrections and their keeping in the user's
// glossary, the calendar event, and what a session and the suggestions get from it.

#include "context/material.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "settings_kept.hpp"

namespace lumra::context::material {
namespace {

using Strings = std::vector<std::string>;

Strings sources(const std::vector<Entry>& entries) {
  Strings out;
  for (const auto& e : entries) out.push_back(e.source);
  return out;
}

struct Counted {
  std::atomic<int> calls{0};
  Material material{[this] {
    ++calls;
    // The lock is let go before the material is handed on: taking it again must not hang.
    (void)material.all();
  }};
};

const char* kEvent =
    "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:Orvel launch review\n"
    "ORGANIZER;CN=Dana Lee:mailto:dana@acme-labs.co.kr\n"
    "DESCRIPTION:we walk through the orvel deck\\, KPI first\\, with Dana\n"
    "END:VEVENT\nEND:VCALENDAR\n";

TEST(Material, SetAndClearKeepTheEventAndCorrections) {
  testing::TempDir dir("lumra-material");
  testing::write_file(dir / "meeting.ics", kEvent);
  test::SettingsKept kept;
  Counted c;
  ASSERT_TRUE(c.material.open_event(dir / "meeting.ics"));
  ASSERT_TRUE(c.material.correct("cube", "Kube", false, edit_through(kept.writer)));
  auto v = c.material.set("We will ship Nimbus with the Zorro API team.");
  EXPECT_EQ(v["terms"], (Strings{"Nimbus", "Zorro API"}));
  v = c.material.set("");
  EXPECT_EQ(v["terms"], base::Json::array());
  EXPECT_EQ(v["corrected"].size(), 1u);
  EXPECT_EQ(v["event"]["title"], "Orvel launch review");
  v = c.material.clear();
  EXPECT_EQ(v["corrected"].size(), 1u);
  EXPECT_FALSE(v["event"].is_null());
  EXPECT_EQ(c.calls, 5);
  EXPECT_EQ(c.material.terms(), v);
  EXPECT_EQ(c.calls, 5);  // the view alone hands nothing on
}

TEST(Material, CorrectionsAreNormalisedAndRefused) {
  test::SettingsKept kept;
  Material m;
  const auto edit = edit_through(kept.writer);
  auto v = m.correct("Jon   Doe", "John Doe", false, edit);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["corrected"],
            (base::Json::array({base::Json{{"term", "John Doe"}, {"heard", Strings{"Jon Doe"}}}})));
  v = m.correct("kim p m", "Kim (PM)", false, edit);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["corrected"][0]["term"], "Kim PM");

  const std::pair<std::string, std::string> refused[] = {
      {"cube", "Cube"},
      {"a", "one two three four five six"},
      {"a", std::string(61, 'x')},
      {"| , ; ~ ( )", "Orvel"},
      {"Orvel", ""},
  };
  for (const auto& [heard, term] : refused) {
    EXPECT_EQ(m.correct(heard, term, false, edit), std::unexpected(std::string("invalid")))
        << heard << " -> " << term;
  }
  EXPECT_EQ(m.terms()["corrected"].size(), 2u);
  EXPECT_EQ(correction_part(std::string(60, 'x')), std::string(60, 'x'));
  EXPECT_EQ(correction_part("한국어 다섯 단어 까지는 됩니다"), "한국어 다섯 단어 까지는 됩니다");
}

TEST(Material, TheSameTermTwiceGivesOneCorrectionAtTheFront) {
  test::SettingsKept kept;
  Material m;
  const auto edit = edit_through(kept.writer);
  ASSERT_TRUE(m.correct("cove it", "Kovet", false, edit));
  ASSERT_TRUE(m.correct("nimbus", "Nimbo", false, edit));
  ASSERT_TRUE(m.correct("co vet", "Kovet", false, edit));
  auto v = m.correct("COVE IT", "Kovet", false, edit);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["corrected"][0],
            (base::Json{{"term", "Kovet"}, {"heard", Strings{"cove it", "co vet"}}}));
  EXPECT_EQ((*v)["corrected"][1]["term"], "Nimbo");
}

TEST(Material, AKeptCorrectionBecomesOneGlossaryLine) {
  test::SettingsKept kept;
  Material m;
  const auto edit = edit_through(kept.writer);
  ASSERT_TRUE(m.correct("cove it", "Kovet", true, edit));
  EXPECT_EQ(kept.glossary(), "Kovet | | ~cove it");
  EXPECT_EQ(kept.glossary_pushes(), 1);
  ASSERT_TRUE(m.correct("Cove It", "Kovet", true, edit));  // already kept, in other capitals
  EXPECT_EQ(kept.glossary(), "Kovet | | ~cove it");
  EXPECT_EQ(kept.glossary_pushes(), 1);

  EXPECT_EQ(kept_glossary("Orvel (오벨)\n\n  \n", "Kovet", "cove it"),
            "Orvel (오벨)\nKovet | | ~cove it");
  EXPECT_EQ(kept_glossary("Kovet | 코벳 | ~co vet, ~COVE IT", "Kovet", "cove it"), std::nullopt);
  EXPECT_EQ(kept_glossary("kovet | | ~cove it", "Kovet", "cove it"),
            "kovet | | ~cove it\nKovet | | ~cove it");

  // A failed save fails the command, and the correction stays in the material.
  const GlossaryEdit failing = [](const GlossaryChange&) {
    return std::expected<std::string, std::string>(std::unexpected("disk-full"));
  };
  EXPECT_EQ(m.correct("nim bus", "Nimbus", true, failing),
            std::unexpected(std::string("disk-full")));
  EXPECT_EQ(m.terms()["corrected"][0]["term"], "Nimbus");
}

TEST(Material, TheSessionGetsCorrectionsThenTheEventThenTheMaterial) {
  testing::TempDir dir("lumra-material");
  testing::write_file(dir / "meeting.ics", kEvent);
  test::SettingsKept kept;
  Material m;
  m.set("We test Orvel and KPI today. Nimbus too.");
  ASSERT_TRUE(m.open_event(dir / "meeting.ics"));
  ASSERT_TRUE(m.correct("or bell", "ORVEL", false, edit_through(kept.writer)));
  const auto all = m.all();
  const Strings got = sources(all);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "ORVEL");
  EXPECT_EQ(std::count_if(got.begin(), got.end(),
                          [](const std::string& s) { return s == "Orvel" || s == "ORVEL"; }),
            1);
  EXPECT_NE(std::find(got.begin(), got.end(), "Nimbus"), got.end());
  EXPECT_EQ(std::count(got.begin(), got.end(), "KPI"), 1);

  m.meeting_ended();
  const auto v = m.terms();
  EXPECT_TRUE(v["corrected"].empty());
  EXPECT_FALSE(v["terms"].empty());
  EXPECT_FALSE(v["event"].is_null());
}

TEST(Material, AFailedOpenKeepsTheEventAndClearingRemovesIt) {
  testing::TempDir dir("lumra-material");
  testing::write_file(dir / "meeting.ics", kEvent);
  testing::write_file(dir / "empty.ics", "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
  Counted c;
  auto v = c.material.open_event(dir / "meeting.ics");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["event"], (base::Json{{"title", "Orvel launch review"},
                                       {"start", nullptr},
                                       {"attendees", Strings{"Dana Lee"}},
                                       {"terms", Strings{"Acme Labs", "Orvel", "KPI"}}}));
  EXPECT_EQ(c.material.open_event(dir / "empty.ics"), std::unexpected(ics::OpenError::NoEvent));
  EXPECT_EQ(c.material.open_event(dir / "meeting.txt"), std::unexpected(ics::OpenError::NotIcs));
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.material.terms()["event"]["title"], "Orvel launch review");
  EXPECT_TRUE(c.material.clear_event()["event"].is_null());
}

TEST(EventOf, TermsLeaveOutPeopleAndKeepCompaniesOnce) {
  ics::Event e;
  e.title = "주간 회의 일정: Orvel 2026 roadmap";
  e.agenda = "Review with Minsu Kim and KIM, then Acme Labs budget and 3.5M target.\nNimbus";
  e.attendees = {"Minsu Kim", "Dana Lee"};
  e.companies = {"Acme Labs", "Zeta"};
  e.start = ics::Start{"2025-11-04", "09:30", true};
  const Event got = event_of(e);
  // No Korean word is an acronym; people and their name words are no terms; a company
  // found as a term is listed once; terms that do not begin with a letter come last.
  EXPECT_EQ(got.terms, (Strings{"Acme Labs", "Zeta", "Orvel", "Nimbus", "3.5M"}));
  EXPECT_EQ(got.attendees, e.attendees);
  EXPECT_EQ(got.start, e.start);
  const Strings entries = sources(got.entries);
  EXPECT_EQ(Strings(entries.begin(), entries.begin() + 7),
            (Strings{"Minsu Kim", "Minsu", "Kim", "Dana Lee", "Dana", "Lee", "Acme Labs"}));
  EXPECT_NE(std::find(entries.begin(), entries.end(), "Orvel"), entries.end());
}

TEST(Material, SuggestionSourcesAndDismissals) {
  testing::TempDir dir("lumra-material");
  testing::write_file(dir / "meeting.ics", kEvent);
  Material m;
  m.set("Budgets first. We met Nimbus and Orvel.");
  ASSERT_TRUE(m.open_event(dir / "meeting.ics"));
  m.dismiss_suggestion("  ÉCOLE Nimbus ");
  const auto s = m.suggestion_sources();
  std::vector<std::pair<std::string, Source>> want = {
      {"Dana Lee", Source::Person}, {"Acme Labs", Source::Event}, {"Orvel", Source::Event},
      {"KPI", Source::Event},       {"Nimbus", Source::Material}, {"Orvel", Source::Material}};
  EXPECT_EQ(s.terms, want);  // "Budgets" only starts a sentence: no suggestion
  EXPECT_EQ(s.dismissed, (std::set<std::string>{"école nimbus"}));
  EXPECT_EQ(json_name(Source::Meetings), "meetings");
}

TEST(Merged, TheFirstOfEachTermInAnyCase) {
  const std::vector<Entry> a = {Entry::term("Orvel", "오벨"), Entry::term("ÉCOLE", "")};
  const std::vector<Entry> b = {Entry::term("ORVEL", "x"), Entry::term("école", "y"),
                                Entry::term("Nimbus", "")};
  const auto m = merged(a, b);
  EXPECT_EQ(sources(m), (Strings{"Orvel", "ÉCOLE", "Nimbus"}));
  EXPECT_EQ(m[0].target, "오벨");
}

}  // namespace
}  // namespace lumra::context::material
