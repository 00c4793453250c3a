#include <gtest/gtest.h>

#include <thread>

#include "lumra/engine/listen/hints.hpp"

namespace lumra::engine::listen::hints {
namespace {

core::EngineConfig config(std::string glossary, std::vector<core::Entry> material = {}) {
  auto c = core::EngineConfig::make("/m", "/p", "/t");
  c.glossary = std::move(glossary);
  c.material = std::move(material);
  return c;
}

core::Entry term(std::string s, std::string t, bool name = false, bool exact = false) {
  core::Entry e{std::move(s), std::move(t), exact};
  e.name = name;
  return e;
}

TEST(Hints, TakeGivesAListOnceAfterEachChange) {
  auto h = from(config(""));
  EXPECT_EQ(take(h), std::vector<std::string>{}) << "an empty list, not none, at start";
  EXPECT_EQ(take(h), std::nullopt);
  set_glossary(h, "");
  EXPECT_EQ(take(h), std::vector<std::string>{}) << "the same text still counts as a change";
  set_material(h, {term("GPU", "gpu")});
  EXPECT_EQ(take(h), std::vector<std::string>{"GPU"});
  set_screen(h, {term("Kim", "김", true)});
  EXPECT_EQ(take(h), (std::vector<std::string>{"GPU", "Kim", "김"}));
  EXPECT_EQ(take(h), std::nullopt);
}

TEST(Hints, OrderDuplicatesLettersAndExactCase) {
  auto h = from(config("api (API), Roadmap (로드맵)",
                       {term("sprint", "스프린트"), term("Park", "박", true),
                        term("2024", "2024"), term("v2", "v2"), term("Exact", "정확", false, true)}));
  set_screen(h, {term("Lee", "이", true), term("plain", "평범")});
  // "Roadmap" reads as a name; "API" repeats "api" but for its case.
  EXPECT_EQ(take(h), (std::vector<std::string>{"Roadmap", "로드맵", "api", "Park", "박", "sprint",
                                               "스프린트", "v2", "Lee", "이"}));
}

TEST(Hints, AtMostFortyAndTheGlossaryComesFirst) {
  std::string glossary;
  for (int i = 0; i < 30; ++i) glossary += "word" + std::to_string(i) + " (말" + std::to_string(i) + "); ";
  auto h = from(config(glossary, {term("material", "자료")}));
  auto list = take(h);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), kMost);
  EXPECT_EQ(list->front(), "word0");
  EXPECT_EQ(std::ranges::count(*list, std::string("material")), 0);
}

TEST(Hints, WritersAndTheReaderOnSeveralThreads) {
  auto h = from(config(""));
  std::jthread writer([h] {
    for (int i = 0; i < 200; ++i) set_glossary(h, "Term" + std::to_string(i) + " (용어)");
  });
  std::size_t taken = 0;
  for (int i = 0; i < 200; ++i)
    if (auto list = take(h)) taken += list->size() <= kMost;
  writer.join();
  if (auto last = take(h)) {
    EXPECT_EQ(last->front(), "Term199");
  }
  EXPECT_GT(taken, 0u);
}

}  // namespace
}  // namespace lumra::engine::listen::hints
