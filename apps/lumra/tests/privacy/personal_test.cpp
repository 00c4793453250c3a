#include "privacy/personal.hpp"

#include <gtest/gtest.h>

#include <random>

#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"

namespace lumra::privacy::personal {
namespace {

std::string describe(const std::vector<Found>& found) {
  std::string out;
  for (const auto& f : found)
    out += "[" + std::to_string(f.start) + "," + std::to_string(f.end) + ") " +
           std::string(kind_name(f.kind)) + "; ";
  return out;
}

// The table the pages' finder passes too.
TEST(Personal, SharedTableOfCases) {
  auto table = base::parse_json(
      testing::read_file(testing::fixtures_dir() / "personal_details.json"));
  ASSERT_TRUE(table);
  ASSERT_GE((*table)["cases"].size(), 30u);
  for (const auto& c : (*table)["cases"]) {
    std::string text = c["text"];
    std::vector<Found> want;
    for (const auto& f : c["found"]) {
      std::string kind = f["kind"];
      FoundKind k = kind == "email"  ? FoundKind::Email
                    : kind == "card" ? FoundKind::Card
                    : kind == "id_number" ? FoundKind::IdNumber
                                          : FoundKind::Phone;
      want.push_back({f["start"], f["end"], k});
    }
    auto got = find(text);
    EXPECT_EQ(describe(got), describe(want)) << text;
    EXPECT_EQ(mask(text), c["masked"].get<std::string>()) << text;
  }
}

TEST(Personal, MaskKeepsEverythingElse) {
  EXPECT_EQ(mask("nothing here 12"), "nothing here 12");
  EXPECT_EQ(mask("a@b.io and c@d.io"), std::string(kMask) + " and " + std::string(kMask));
  EXPECT_EQ(kMask.size(), 12u);
  // Invalid bytes survive when nothing is found.
  EXPECT_EQ(mask("bad \xff byte"), "bad \xff byte");
}

TEST(Personal, MasksInsideJson) {
  base::Json v = {{"line", "call 010-1234-5678"},
                  {"id", 4155551234},
                  {"nested", {"a@b.io", true, nullptr}},
                  {"010-1234-5678", "key stays"}};
  base::Json m = masked(v, true);
  EXPECT_EQ(m["line"], "call " + std::string(kMask));
  EXPECT_EQ(m["id"], 4155551234);
  EXPECT_EQ(m["nested"][0], std::string(kMask));
  EXPECT_EQ(m["nested"][1], true);
  EXPECT_EQ(m["010-1234-5678"], "key stays");
  EXPECT_EQ(masked(v, false), v);
  EXPECT_EQ(v["line"], "call 010-1234-5678");  // the original is not touched
}

TEST(Personal, RandomAndLargeTextsGiveOrderedSpans) {
  std::mt19937 rng(7);
  const std::u32string alphabet = U"0123456789 -.()+@ab.co$\u20ac\uC6D0x\u00e9";
  for (int i = 0; i < 4000; ++i) {
    std::u32string t;
    int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) t.push_back(alphabet[rng() % alphabet.size()]);
    auto found = find(t);
    std::size_t last = 0;
    for (const auto& f : found) {
      ASSERT_LE(last, f.start);
      ASSERT_LT(f.start, f.end);
      ASSERT_LE(f.end, t.size());
      last = f.end;
    }
    std::string utf8 = base::text::to_utf8(t);
    std::string m = mask(utf8);
    if (found.empty()) {
      EXPECT_EQ(m, utf8);
    }
  }
  std::string big;
  for (int i = 0; i < 6000; ++i) big += "tel 010-1234-5678 ";
  ASSERT_GE(big.size(), 100000u);
  EXPECT_EQ(find(big).size(), 6000u);
  std::string digits(100000, '1');
  EXPECT_TRUE(find(digits).empty());
  std::string groups;
  for (int i = 0; i < 25000; ++i) groups += "12 ";
  EXPECT_TRUE(find(groups).empty());
}

}  // namespace
}  // namespace lumra::privacy::personal
