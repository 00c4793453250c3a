// Preview runs: a script of ready-made engine objects played with its delays through the
// same run machinery, ending like a meeting with an end card and no engine behind it.

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "host/run.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::host {
namespace {

using namespace test;

Json state(const char* name) { return {{"kind", "state"}, {"state", name}}; }
Json line_json(std::uint64_t id) { return {{"kind", "line"}, {"id", id}, {"source", "Hi"}}; }
Json notes_until(std::uint64_t last) {
  return {{"kind", "notes"},
          {"summary", {{"text", "We met."}, {"first_line", 1}, {"last_line", last}}}};
}

struct Previewing {
  Previewing() : r(true) {
    r.w.setup->script = [this](std::uint64_t base) {
      Script s = script;
      for (auto& step : s)
        if (auto id = id_at(step.event, "id"); id && is_kind(step.event, "line"))
          step.event["id"] = *id + base;
      return s;
    };
    r.w.log->on_call([this](const std::string& c) {
      if (!c.starts_with("emit engine")) return;
      std::lock_guard lk(mu);
      played_at.push_back(r.manual->now() - began);
    });
  }
  void start() {
    began = r.manual->now();
    r.host->start_preview();
  }
  std::size_t played() {
    std::lock_guard lk(mu);
    return played_at.size();
  }

  Script script;
  Rig r;
  base::Instant began;
  std::mutex mu;
  std::vector<base::Duration> played_at;
};

TEST(Preview, StepsPlayInOrderAtTheirTimes) {
  Previewing p;
  p.script = {{state("loading"), 100}, {line_json(1), 200}, {line_json(2), 300}};
  // Stepped only while the preview sleeps, so a slow wake-up on a loaded machine never
  // lets the clock run ahead of it.
  const int others = p.r.manual->sleepers();
  p.start();
  for (int i = 0; i < 400 && p.played() < 3; ++i) {
    ASSERT_TRUE(eventually([&] { return p.played() == 3 || p.r.manual->sleepers() > others; }));
    if (p.played() == 3) break;
    p.r.manual->advance(5ms);
    ASSERT_TRUE(p.r.manual->wait_until_woken());
  }
  ASSERT_EQ(p.played(), 3u);
  const base::Duration due[] = {100ms, 300ms, 600ms};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GE(p.played_at[i], due[i]) << i;
    EXPECT_LT(p.played_at[i], due[i] + 60ms) << i;
  }
  auto lines = p.r.w.log->engine("line");
  EXPECT_EQ(lines[0]["id"], 1);
  EXPECT_EQ(lines[1]["id"], 2);
  EXPECT_EQ(p.r.host->preview_value(), 2u);
  EXPECT_TRUE(p.r.host->exists());  // a played script leaves the run going
  EXPECT_TRUE(p.r.host->is_starting());
}

TEST(Preview, AListeningStateGetsTheLanguagesAndALineItsAudioStretch) {
  Previewing p;
  p.r.w.settings->change([](Settings& s) { s.mask_personal = true; });
  p.script = {{{{"kind", "state"}, {"state", "listening"}, {"device", "Preview"}}, 0},
              {line_json(7), 1000}};
  p.start();
  {
    Ticker ticking(*p.r.manual, 10ms);
    ASSERT_TRUE(eventually([&] { return p.played() == 2; }));
  }
  auto listening = p.r.w.log->engine("state").at(0);
  EXPECT_EQ(listening["languages"], pair_json(p.r.w.settings->settings()));
  EXPECT_FALSE(p.r.host->is_starting());
  auto fed = p.r.w.viewing->subtitles();
  ASSERT_EQ(fed.size(), 3u);
  EXPECT_EQ(fed[1]["kind"], "heard");
  EXPECT_EQ(fed[1]["id"], 7);
  EXPECT_EQ(fed[1]["from"], 0.0);  // less than 2 s in: never below zero
  EXPECT_GE(fed[1]["to"].get<double>(), 1.0);
  EXPECT_EQ(fed[2]["kind"], "line");
  EXPECT_TRUE(p.r.w.log->has("nearby.feed(masked) line"));
  EXPECT_TRUE(p.r.w.log->has("phones.feed(masked) line"));
}

// A preview counts as a meeting: its later listening states keep its first one's time.
TEST(Preview, EveryListeningStateNamesThePreviewsFirstListening) {
  Previewing p;
  p.script = {{state("listening"), 0}, {line_json(1), 1000}, {state("listening"), 1000}};
  p.start();
  {
    Ticker ticking(*p.r.manual, 10ms);
    ASSERT_TRUE(eventually([&] { return p.played() == 3; }));
  }
  auto states = p.r.w.log->engine("state", "listening");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_GT(states[0].value("since", 0ull), 0u);
  EXPECT_EQ(states[1]["since"], states[0]["since"]);
}

TEST(Preview, APausedPreviewHoldsItsScriptAndShowsItsStateAgainOnResuming) {
  Previewing p;
  p.script = {{state("listening"), 0}, {line_json(1), 1000}};
  p.start();
  Ticker ticking(*p.r.manual, 10ms);
  ASSERT_TRUE(eventually([&] { return p.played() == 1; }));
  ASSERT_TRUE(p.r.host->pause(true));
  ASSERT_TRUE(eventually([&] { return p.played() == 2; }));
  EXPECT_EQ(p.r.w.log->engine("state").back()["state"], "paused");
  // Held well past the line's time: nothing more plays while paused.
  const auto paused_at = p.r.manual->now();
  ASSERT_TRUE(eventually([&] { return p.r.manual->now() - paused_at > 3s; }));
  EXPECT_EQ(p.played(), 2u);
  ASSERT_TRUE(p.r.host->pause(false));
  ASSERT_TRUE(eventually([&] { return p.played() == 4; }));
  auto states = p.r.w.log->engine("state");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[2]["state"], "listening");
  EXPECT_EQ(p.r.w.log->engine("line").at(0)["id"], 1);
}

TEST(Preview, ASecondPreviewRetiresTheFirstAndNumbersItsLinesFrom100) {
  Previewing p;
  p.script = {{line_json(1), 0}};
  p.start();
  Ticker ticking(*p.r.manual, 10ms);
  ASSERT_TRUE(eventually([&] { return p.played() == 1; }));
  p.r.host->start_preview();
  ASSERT_TRUE(eventually([&] { return p.played() == 2; }));
  EXPECT_EQ(p.r.w.setup->bases(), (std::vector<std::uint64_t>{0, 100}));
  EXPECT_EQ(p.r.w.log->engine("line")[1]["id"], 101);
  auto calls = p.r.w.log->calls();
  auto follow_off = std::find(calls.begin(), calls.end(), "own.follow 0");
  auto second_line = std::find(follow_off, calls.end(), "emit engine line");
  EXPECT_NE(second_line, calls.end());  // the first run ended before the second played
}

TEST(Preview, EndingDuringADelayKeepsTheCardWithTheScriptsNotesWhenTheyAreCovered) {
  struct Case {
    std::uint64_t last_line;
    bool script_notes;
  };
  for (auto c : {Case{1, true}, Case{5, false}}) {
    Previewing p;
    p.script = {{line_json(1), 0}, {line_json(2), 60'000}, {notes_until(c.last_line), 60'000}};
    p.start();
    Ticker ticking(*p.r.manual, 10ms);
    ASSERT_TRUE(eventually([&] { return p.played() == 1; }));
    p.r.host->end();
    ASSERT_TRUE(eventually([&] { return !p.r.w.card->opened().empty(); }));
    EXPECT_EQ(p.r.w.log->engine("line").size(), 1u);  // the waiting step is not played
    auto card = p.r.w.card->opened()[0];
    ASSERT_TRUE(card.notes);
    EXPECT_EQ((*card.notes)["final"], true);
    EXPECT_EQ(card.notes->contains("summary"), c.script_notes) << c.last_line;
    EXPECT_TRUE(card.ask);
    ASSERT_TRUE(eventually(
        [&] { return std::holds_alternative<CardWithoutControls>(p.r.host->card_engine()); }));
    p.r.host->release_card(false);
    ASSERT_TRUE(eventually([&] {
      for (const auto& call : p.r.w.log->calls())
        if (call.starts_with("card.close_ask")) return true;
      return false;
    }));
  }
}

TEST(Preview, QuittingDuringThePlayKeepsNoCardAndNothingIsTraced) {
  testing::TempDir dir("lumra-host");
  Rig r(true, std::make_shared<Tracer>(dir / "trace.log"));
  r.w.setup->script = [](std::uint64_t) {
    return Script{{state("listening"), 0}, {line_json(1), 60'000}};
  };
  r.host->start_preview();
  Ticker ticking(*r.manual, 10ms);
  ASSERT_TRUE(eventually([&] { return !r.w.log->engine("state").empty(); }));
  r.host->stop_within(10s);
  EXPECT_TRUE(r.w.log->has("own.follow 0"));
  EXPECT_TRUE(r.w.card->opened().empty());
  EXPECT_TRUE(r.w.log->engine("line").empty());
  EXPECT_EQ(testing::read_file(dir / "trace.log"), "");
}

TEST(Preview, TheStandInScriptPlaysWholeAndEndsWithItsNotesOnTheCard) {
  Rig r(true);
  r.host->start_preview();
  Ticker ticking(*r.manual, 100ms);
  ASSERT_TRUE(eventually([&] { return !r.w.log->engine("notes").empty(); }));
  for (const auto& j : r.w.log->engine()) EXPECT_TRUE(j.contains("kind"));
  r.host->end();
  ASSERT_TRUE(eventually([&] { return !r.w.card->opened().empty(); }));
  auto notes = *r.w.card->opened()[0].notes;
  EXPECT_EQ(notes["final"], true);
  EXPECT_EQ(notes["summary"]["last_line"], 2);
}

// A window that comes mid-way catches up on a preview's lines as on a meeting's; a play
// that keeps none for it leaves its lines as scripted.
TEST(Preview, ItsLinesAreKeptForACatchUpOnlyWhileOneIsOpen) {
  {
    Previewing p;
    p.r.w.phones->keep_missed = true;
    p.script = {{state("listening"), 0}, {line_json(1), 0}, {line_json(2), 0}};
    p.start();
    Ticker ticking(*p.r.manual, 10ms);
    ASSERT_TRUE(eventually([&] { return p.played() == 3; }));
    const Json kept = p.r.w.phones->missed_lines(std::nullopt);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]["id"], 1);
    EXPECT_EQ(kept[1]["id"], 2);
    const auto lines = p.r.w.log->engine("line");
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) EXPECT_EQ(l.value("run", Json()), kept[0]["run"]);
    EXPECT_NE(kept[0]["run"], 0);
  }
  {
    Rig r(true);
    r.w.phones->keep_missed = true;
    RunBase run{r.w.neighbours(), r.manual, std::make_shared<Tracer>(), HostState::make(),
                RunFlags::make()};
    Ticker ticking(*r.manual, 10ms);
    std::jthread playing([&] {
      (void)play_preview(run, {{state("listening"), 0}, {line_json(1), 0}}, 0);
    });
    const bool played = eventually([&] { return r.w.log->engine("line").size() == 1; });
    run.flags.stop->store(true);
    playing.join();
    ASSERT_TRUE(played);
    EXPECT_FALSE(r.w.log->engine("line")[0].contains("run"));
    EXPECT_EQ(r.w.phones->missed_lines(std::nullopt), Json::array());
  }
}

}  // namespace
}  // namespace lumra::host
