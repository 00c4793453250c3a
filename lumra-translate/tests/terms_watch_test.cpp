#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumra/translate/terms/watch.hpp"

namespace lumra::translate::terms {
namespace {

Pack pack(std::string id, std::vector<Entry> entries) {
  return Pack{std::move(id), "T", {}, PackKind::Terms, "1", "en", std::move(entries)};
}

Pack finance(std::string id = "finance") {
  Entry ebitda = Entry::term("EBITDA", "");
  ebitda.variants = {"operating profit"};
  Entry accrual = Entry::term("accrual", "발생주의");
  accrual.misheard = {"a cruel"};
  return pack(std::move(id), {ebitda, accrual, Entry::term("ledger", ""),
                              Entry::term("balance sheet", ""), Entry::term("회사", "")});
}

std::vector<std::string> ids(const std::vector<Pack>& packs) {
  std::vector<std::string> out;
  for (const auto& p : packs) out.push_back(p.id);
  return out;
}

std::vector<std::string> watched_ids(const PackWatch& w) {
  std::vector<std::string> out;
  for (const auto& x : w.watched()) out.push_back(x.pack.id);
  return out;
}

TEST(TermsPackWatch, ThresholdNeedsThreeEntriesAndAPhrase) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<bool> switched;  // after each line
  };
  const Case cases[] = {
      // Three single-word entries: no phrase yet; the first phrase switches it on.
      {{"EBITDA and the ledger", "accruals", "the balance sheet"}, {false, false, true}},
      // A phrase and three entries in one line.
      {{"ledger, EBITDA and the balance sheet"}, {true}},
      // A mis-hearing of two words is a phrase too.
      {{"a cruel ledger", "EBITDA"}, {false, true}},
      // One entry heard ten times counts once; two forms of one entry count once.
      {{"EBITDA EBITDA", "operating profit", "EBITDAs and ledger"}, {false, false, false}},
      // A Korean particle hides the term from the watch; renderings are not matched.
      {{"balance sheet ledger 회사에서", "발생주의"}, {false, false}},
      {{"...", ""}, {false, false}},
  };
  for (const auto& c : cases) {
    PackWatch w({finance()});
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const auto on = w.hear(c.lines[i]);
      EXPECT_EQ(on.size(), c.switched[i] ? 1u : 0u) << c.lines[i];
      EXPECT_EQ(w.watched().empty(), c.switched[i]) << c.lines[i];
    }
  }
}

TEST(TermsPackWatch, PacksClaimIndependentlyAndKeepOrder) {
  PackWatch w({finance("a"), pack("b", {Entry::term("x", "")}), finance("c")});
  const auto on = w.hear("EBITDA, ledger and the balance sheet");
  EXPECT_EQ(ids(on), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(watched_ids(w), std::vector<std::string>{"b"});
  EXPECT_TRUE(w.hear("EBITDA, ledger and the balance sheet").empty());
}

TEST(TermsPackWatch, EvidenceAccumulates) {
  PackWatch w({finance()});
  EXPECT_TRUE(w.hear("the balance sheet").empty());
  ASSERT_EQ(w.watched().size(), 1u);
  EXPECT_TRUE(w.watched()[0].phrase);
  EXPECT_EQ(w.watched()[0].found.size(), 1u);
  EXPECT_TRUE(w.hear("ledger").empty());
  EXPECT_EQ(ids(w.hear("EBITDA")), std::vector<std::string>{"finance"});
}

TEST(TermsPackWatch, Replace) {
  PackWatch w({finance("a"), finance("b")});
  w.hear("the balance sheet and the ledger");
  // Another order keeps the old order and the evidence; a new pack goes to the end.
  w.replace({finance("c"), finance("b"), finance("a")});
  EXPECT_EQ(watched_ids(w), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(w.watched()[0].found.size(), 2u);
  EXPECT_TRUE(w.watched()[2].found.empty());
  EXPECT_EQ(ids(w.hear("EBITDA")), (std::vector<std::string>{"a", "b"}));
  // Dropped and named again: no evidence.
  w.replace({});
  EXPECT_TRUE(w.watched().empty());
  EXPECT_TRUE(w.hear("EBITDA").empty());
  w.replace({finance("a")});
  EXPECT_TRUE(w.watched()[0].found.empty());
  EXPECT_FALSE(w.watched()[0].phrase);
}

}  // namespace
}  // namespace lumra::translate::terms
