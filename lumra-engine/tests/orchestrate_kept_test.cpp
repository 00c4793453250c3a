#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lumra/engine/orchestrate/kept.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate {
namespace {

core::Line line(std::uint64_t id, std::string source = "hello there", std::string target = "hola",
                std::string from = "en", std::string into = "es") {
  return test::kept_line(id, std::move(source), std::move(target), std::move(from),
                         std::move(into));
}

std::vector<core::Line> sent(base::Receiver<core::Event>& events) {
  std::vector<core::Line> out;
  while (auto e = events.try_recv()) {
    if (auto* l = std::get_if<core::event::Line>(&*e)) out.push_back(l->line);
  }
  return out;
}

TEST(Kept, KeepsByLanguagesAtMostAHundredEach) {
  auto [events, events_in] = base::unbounded<core::Event>();
  Kept kept(events);
  kept.keep({line(1, "  \t "), {}});
  EXPECT_EQ(kept.size(), 0u);
  for (std::uint64_t id = 0; id < 101; ++id) kept.keep({line(id), {}});
  kept.keep({line(500, "hello", "hello", "en", "en"), {}});
  kept.keep_apart({line(600), {}});
  EXPECT_EQ(kept.size(), 102u);
  EXPECT_FALSE(kept.find(0));
  EXPECT_TRUE(kept.find(1));
  EXPECT_TRUE(kept.find(100));
  // Same-language and apart lines are found only by find_any.
  for (std::uint64_t id : {500u, 600u}) {
    EXPECT_FALSE(kept.find(id));
    EXPECT_TRUE(kept.find_any(id));
  }
}

TEST(Kept, ContextIsTheTwoTranslatedSourcesBefore) {
  auto [events, events_in] = base::unbounded<core::Event>();
  Kept kept(events);
  kept.keep({line(1, "one"), {}});
  kept.keep({line(2, "two"), {}});
  kept.keep({line(3, "three"), {}});
  kept.keep({line(4, "four"), {}});
  kept.keep_apart({line(5, "apart"), {}});
  EXPECT_EQ(kept.context(1), "");
  EXPECT_EQ(kept.context(2), "one");
  EXPECT_EQ(kept.context(4), "two three");
  EXPECT_EQ(kept.context(9), "three four");
}

TEST(Kept, ReplaceMovesLinesBetweenTheQueues) {
  auto [events, events_in] = base::unbounded<core::Event>();
  Kept kept(events);
  kept.keep({line(1), "before"});
  kept.keep({line(2, "hola", "hola", "es", "es"), {}});

  // Turned into a same-language line: now only apart.
  EXPECT_TRUE(kept.replace(line(1, "hello there", "hello there", "es", "es")));
  EXPECT_FALSE(kept.find(1));
  ASSERT_TRUE(kept.find_any(1));
  EXPECT_EQ(kept.find_any(1)->context, "before");

  // A same-language line translated after all goes back to the translated queue.
  EXPECT_TRUE(kept.replace(line(2, "hola", "hello", "es", "en")));
  ASSERT_TRUE(kept.find(2));
  EXPECT_EQ(kept.find(2)->line.target, "hello");
  EXPECT_EQ(kept.size(), 2u);

  // An id no longer kept is still shown, and nothing is stored for it.
  EXPECT_TRUE(kept.replace(line(9, "new", "nuevo")));
  EXPECT_FALSE(kept.find_any(9));
  auto out = sent(events_in);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].id, 9u);
}

TEST(Kept, RefinedNeverOverwritesARetranslation) {
  auto [events, events_in] = base::unbounded<core::Event>();
  Kept kept(events);
  auto retranslated = line(1, "hello there", "hola a todos");
  retranslated.via = "retranslated";
  kept.keep({line(1), {}});
  kept.keep({line(2, "hi", "hi", "en", "en"), {}});
  ASSERT_TRUE(kept.replace(retranslated));
  auto apart_retranslated = line(2, "hi", "hi", "en", "en");
  apart_retranslated.via = "retranslated";
  ASSERT_TRUE(kept.replace(apart_retranslated));
  (void)sent(events_in);

  for (std::uint64_t id : {1u, 2u}) {
    auto refined = line(id, "hello there", "hola, ¿qué tal?");
    refined.via = "refined";
    EXPECT_TRUE(kept.replace(refined));
  }
  EXPECT_TRUE(sent(events_in).empty());
  EXPECT_EQ(kept.find(1)->line.target, "hola a todos");
  EXPECT_EQ(kept.find_any(2)->line.via, "retranslated");
}

TEST(Kept, ReplaceFindsJargonUnlessViewing) {
  auto [events, events_in] = base::unbounded<core::Event>();
  auto jargon = std::make_shared<const translate::terms::jargon::Jargon>(
      std::vector<translate::terms::jargon::Term>{{"burn rate", {"burn rate"}, {}}});
  auto viewing = std::make_shared<std::atomic<std::uint8_t>>(0);
  Kept kept(events, jargon, viewing);
  kept.keep({line(1, "our burn rate is high"), {}});
  auto stale = line(1, "our burn rate is high", "nuestro gasto es alto");
  stale.jargon.push_back({"stale", std::nullopt, std::nullopt});
  ASSERT_TRUE(kept.replace(stale));
  ASSERT_EQ(kept.find(1)->line.jargon.size(), 1u);
  EXPECT_EQ(kept.find(1)->line.jargon[0].term, "burn rate");
  viewing->store(1);
  ASSERT_TRUE(kept.replace(stale));
  EXPECT_TRUE(kept.find(1)->line.jargon.empty());
  auto out = sent(events_in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].jargon.size(), 1u);
  EXPECT_TRUE(out[1].jargon.empty());
}

TEST(Kept, ClosedEventQueueStillUpdatesTheStore) {
  auto [events, events_in] = base::unbounded<core::Event>();
  Kept kept(events);
  kept.keep({line(1), {}});
  events_in = {};
  EXPECT_FALSE(kept.replace(line(1, "hello there", "nuevo")));
  EXPECT_EQ(kept.find(1)->line.target, "nuevo");
}

// Replacers, keepers and readers at once: every replacement is sent, and for each id the
// version sent last is the one stored.
TEST(Kept, ConcurrentReplacesAreSentInTheOrderStored) {
  auto [events, events_in] = base::unbounded<core::Event>();
  Kept kept(events);
  for (std::uint64_t id = 0; id < 100; ++id) kept.keep({line(id), {}});
  std::atomic<bool> done{false};
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&, w] {
        for (std::uint64_t id = 0; id < 100; ++id) {
          // Writers 2 and 3 turn lines into same-language ones, so lines move too.
          std::string into = w < 2 ? "es" : "en";
          EXPECT_TRUE(kept.replace(line(id, "hello there", "w" + std::to_string(w), "en", into)));
          kept.keep_apart({line(1000 + w * 100 + id), {}});
        }
      });
    }
    workers.emplace_back([&] {
      while (!done.load()) {
        for (std::uint64_t id = 0; id < 100; id += 7) (void)kept.find_any(id);
        (void)kept.context(50);
      }
    });
    for (int w = 0; w < 4; ++w) workers[w].join();
    done.store(true);
  }
  auto out = sent(events_in);
  EXPECT_EQ(out.size(), 400u);
  std::map<std::uint64_t, std::string> last;
  for (const auto& l : out) last[l.id] = l.target;
  for (std::uint64_t id = 0; id < 100; ++id) {
    auto k = kept.find_any(id);
    // Keeps into the apart queue may have pushed a moved line out by now.
    if (!k) continue;
    EXPECT_EQ(k->line.target, last[id]) << id;
  }
  EXPECT_LE(kept.size(), 200u);
}

// Random keeps and replaces against a plain model of the two queues.
TEST(Kept, RandomOperationsMatchAPlainModel) {
  auto [events, events_in] = base::unbounded<core::Event>();
  Kept kept(events);
  std::deque<core::Line> translated, apart;
  auto in = [](std::deque<core::Line>& q, std::uint64_t id) {
    return std::ranges::find_if(q, [&](const core::Line& l) { return l.id == id; });
  };
  auto trim = [](std::deque<core::Line>& q) {
    while (q.size() > Kept::kMost) q.pop_front();
  };
  std::mt19937 rng(25);
  const char* languages[] = {"en", "es", "ko"};
  const char* vias[] = {"device", "refined", "retranslated"};
  std::size_t sends = 0;
  for (int step = 0; step < 3000; ++step) {
    auto id = static_cast<std::uint64_t>(rng() % 150);
    auto l = line(id, rng() % 10 == 0 ? " " : "text " + std::to_string(step),
                  "t" + std::to_string(step), languages[rng() % 3], languages[rng() % 3]);
    l.via = vias[rng() % 3];
    bool two = l.language != l.target_language;
    switch (rng() % 3) {
      case 0:
        kept.keep({l, {}});
        if (l.source != " ") {
          (two ? translated : apart).push_back(l);
          trim(two ? translated : apart);
        }
        break;
      case 1:
        kept.keep_apart({l, {}});
        if (l.source != " ") {
          apart.push_back(l);
          trim(apart);
        }
        break;
      default: {
        ASSERT_TRUE(kept.replace(l));
        bool dropped = false;
        if (auto it = in(translated, id); it != translated.end()) {
          dropped = l.via == "refined" && it->via == "retranslated";
          if (!dropped && two) {
            *it = l;
          } else if (!dropped) {
            std::erase_if(translated, [&](const core::Line& k) { return k.id == id; });
            apart.push_back(l);
          }
        } else if (auto at = in(apart, id); at != apart.end()) {
          dropped = l.via == "refined" && at->via == "retranslated";
          if (!dropped && two && at->language == at->target_language) {
            apart.erase(at);
            translated.push_back(l);
          } else if (!dropped) {
            *at = l;
          }
        }
        if (!dropped) ++sends;
      }
    }
    if (step % 50 == 0) {
      for (std::uint64_t probe = 0; probe < 150; ++probe) {
        auto t = in(translated, probe);
        auto a = in(apart, probe);
        auto found = kept.find(probe);
        ASSERT_EQ(found.has_value(), t != translated.end()) << step << " " << probe;
        if (found) {
          EXPECT_EQ(found->line, *t);
        }
        auto any = kept.find_any(probe);
        ASSERT_EQ(any.has_value(), t != translated.end() || a != apart.end());
        if (any && !found) {
          EXPECT_EQ(any->line, *a);
        }
      }
    }
  }
  EXPECT_EQ(kept.size(), translated.size() + apart.size());
  EXPECT_EQ(sent(events_in).size(), sends);
}

}  // namespace
}  // namespace lumra::engine::orchestrate
