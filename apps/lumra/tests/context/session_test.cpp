// Meeting context as a session's configuration carries it.

#include "context/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "context/glossary.hpp"
#include "context/packs.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::context {
namespace {

using Strings = std::vector<std::string>;
using engine::core::EngineConfig;

template <class P>
Strings ids(const std::vector<P>& packs) {
  Strings out;
  for (const auto& p : packs) out.push_back(p.id);
  return out;
}

const engine::core::Term* term(const EngineConfig& c, std::string_view text) {
  auto it =
      std::find_if(c.terms.begin(), c.terms.end(), [&](const auto& t) { return t.text == text; });
  return it == c.terms.end() ? nullptr : &*it;
}

bool has(const Strings& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

TEST(SessionConfig, AutomaticPacksFollowTheSpeechLanguageAndKeepWhatTheirEntriesMatchBy) {
  EngineConfig c;
  c.pack = *engine::core::pack("en-ko");
  add_auto_packs(c, true, Strings{"it"}, false, std::nullopt);
  const auto listed = auto_packs(true, std::nullopt, Strings{"it"}, false, "en");
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(ids(c.auto_packs), ids(listed));
  EXPECT_FALSE(has(ids(c.auto_packs), "it"));
  for (std::size_t p = 0; p < listed.size(); ++p) {
    ASSERT_EQ(c.auto_packs[p].entries.size(), listed[p].entries.size()) << listed[p].id;
    for (std::size_t e = 0; e < listed[p].entries.size(); ++e) {
      const auto& want = listed[p].entries[e];
      const auto& got = c.auto_packs[p].entries[e];
      EXPECT_EQ(std::tie(got.source, got.target, got.variants, got.misheard, got.everyday),
                std::tie(want.source, want.target, want.variants, want.misheard, want.everyday))
          << listed[p].id << ": " << want.source;
    }
  }
  settings::Settings s;
  s.term_packs = {"it"};
  EXPECT_EQ(session_auto_packs(s, std::nullopt), c.auto_packs);

  c.pack = *engine::core::pack("ko-en");  // no built-in pack listens to Korean speech
  add_auto_packs(c, true, {}, false, std::nullopt);
  EXPECT_TRUE(c.auto_packs.empty());
  c.pack = *engine::core::pack("en-ko");
  add_auto_packs(c, false, {}, false, std::nullopt);
  EXPECT_TRUE(c.auto_packs.empty());
}

TEST(SessionConfig, TermsComeWithTheirMeaningAndTheFormsTheirPacksSayAndShowThemIn) {
  EngineConfig c;
  c.pack = *engine::core::pack("en-ko");
  add_term_meanings(c, std::nullopt);
  ASSERT_NE(term(c, "KPI"), nullptr) << "explained in every meeting";
  EXPECT_EQ(term(c, "P&L"), nullptr) << "explained only with the finance pack";

  c.packs = session_packs(*glossary::packs_for(Strings{"finance"}, std::nullopt));
  add_term_meanings(c, std::nullopt);
  for (const auto& t : c.terms) EXPECT_FALSE(t.meaning.empty()) << t.text;
  const auto* kpi = term(c, "KPI");
  ASSERT_NE(kpi, nullptr);
  EXPECT_EQ(kpi->meaning, "A number the team tracks to see whether it is reaching a goal.");
  const auto* pl = term(c, "P&L");
  ASSERT_NE(pl, nullptr);
  EXPECT_TRUE(has(pl->said, "profit and loss")) << ::testing::PrintToString(pl->said);
  EXPECT_TRUE(has(pl->shown, "손익계산서")) << ::testing::PrintToString(pl->shown);

  // The user's own finance pack replaces the built-in one, forms and all.
  testing::TempDir dir("lumra-session-terms");
  testing::write_file(dir / "finance.txt",
                      "# id: finance\n# title: Ours\n# kind: terms\n# version: 1\n"
                      "P&L | 손익표 | P n L\n");
  c.packs = session_packs(*glossary::packs_for(Strings{"finance"}, dir.path()));
  add_term_meanings(c, dir.path());
  pl = term(c, "P&L");
  ASSERT_NE(pl, nullptr);
  EXPECT_TRUE(has(pl->said, "P n L")) << ::testing::PrintToString(pl->said);
  EXPECT_EQ(pl->shown.front(), "손익표");
}

}  // namespace
}  // namespace lumra::context
