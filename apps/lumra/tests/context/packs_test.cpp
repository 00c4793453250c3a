// Session packs and the automatic packs a session may turn on by what is heard.

#include "context/packs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "context/glossary.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::context {
namespace {

using Strings = std::vector<std::string>;

Strings ids(const std::vector<translate::terms::Pack>& packs) {
  Strings out;
  for (const auto& p : packs) out.push_back(p.id);
  return out;
}

// Built-in packs 2 to 27 of the listing: the fields of work.
Strings fields() {
  Strings out;
  const auto table = glossary::built_in();
  for (std::size_t i = 1; i <= 26; ++i) {
    out.emplace_back(table[i].file.substr(0, table[i].file.size() - 4));
  }
  return out;
}

Strings without(Strings list, std::string_view id) {
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
  return list;
}

TEST(SessionPacks, EachIdOnceInOrderUntilCleared) {
  SessionPacks s;
  s.add("finance");
  s.add("it");
  s.add("finance");
  EXPECT_TRUE(s.contains("finance"));
  EXPECT_TRUE(s.contains("it"));
  EXPECT_FALSE(s.contains("Finance"));
  EXPECT_FALSE(s.contains("sports"));
  s.clear();
  EXPECT_FALSE(s.contains("finance"));

  // The run thread adds while the settings page asks.
  std::jthread adder([&] {
    for (int i = 0; i < 200; ++i) s.add("pack" + std::to_string(i % 10));
  });
  for (int i = 0; i < 200; ++i) (void)s.contains("pack3");
  adder.join();
  EXPECT_TRUE(s.contains("pack9"));
}

TEST(AutoPacks, TheFieldsOfWorkTheUserDidNotChoose) {
  const Strings chosen{"business", "idioms", "ko-slang", "finance"};
  EXPECT_EQ(ids(auto_packs(true, std::nullopt, chosen, false, "en")), without(fields(), "finance"));
  auto viewing = without(fields(), "finance");
  viewing.push_back("sports");
  EXPECT_EQ(ids(auto_packs(true, std::nullopt, chosen, true, "en")), viewing);
  EXPECT_TRUE(auto_packs(false, std::nullopt, {}, false, "en").empty());
  EXPECT_TRUE(auto_packs(true, std::nullopt, {}, true, "ko").empty());
  EXPECT_TRUE(auto_packs(true, std::nullopt, {}, false, "xx").empty());
}

TEST(AutoPacks, UserFilesTakeTheirBuiltInPlaceWithTheirOwnLanguageAndKind) {
  testing::TempDir dir("lumra-auto-packs");
  testing::write_file(dir / "finance.txt",
                      "# id: finance\n# title: Korean finance\n# kind: terms\n# speech: ko\n"
                      "# version: 1\n손익 | profit and loss\n");
  testing::write_file(dir / "business.txt",
                      "# id: business\n# title: B\n# kind: terms\n# speech: ko\n# version: 1\n"
                      "안건 | agenda item\n");
  testing::write_file(dir / "own.txt",
                      "# id: own\n# title: Not built in\n# kind: terms\n# speech: ko\n"
                      "# version: 1\n사내 | in-house\n");
  testing::write_file(
      dir / "it.txt",
      "# id: it\n# title: IT idioms\n# kind: idioms\n# version: 1\nship it | 배포\n");
  EXPECT_EQ(ids(auto_packs(true, dir.path(), {}, false, "ko")), Strings{"finance"});
  EXPECT_EQ(ids(auto_packs(true, dir.path(), {}, true, "ko")), Strings{"finance"});
  // An English meeting: finance and business now speak Korean, it is no terms pack.
  const auto en = ids(auto_packs(true, dir.path(), {}, false, "en"));
  EXPECT_EQ(en, without(without(fields(), "finance"), "it"));
}

TEST(AutoPacks, FromTheSettings) {
  settings::Settings s;
  s.term_packs = {"business", "it"};
  EXPECT_EQ(ids(auto_packs_now(s, std::nullopt)), without(fields(), "it"));
  s.profile = "viewing";
  auto viewing = without(fields(), "it");
  viewing.push_back("sports");
  EXPECT_EQ(ids(auto_packs_now(s, std::nullopt)), viewing);
  s.auto_term_packs = false;
  EXPECT_TRUE(auto_packs_now(s, std::nullopt).empty());
  s = settings::Settings{};
  s.meeting_pair = "ja-en";  // a Japanese-speaking meeting
  EXPECT_TRUE(auto_packs_now(s, std::nullopt).empty());
}

}  // namespace
}  // namespace lumra::context
