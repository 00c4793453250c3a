// Modes, caption samples and the input level, on the stepping clock.

#include <bit>

#include "support.hpp"

namespace lumra::shell::test {
namespace {

using namespace std::chrono_literals;

TEST(Modes, ASwitchWritesItsPatchAndTellsEveryWindow) {
  World w;
  w.captions();
  auto answer = w.shell.set_mode("in_person", false, false);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Json{{"mode", "in_person"}}));
  EXPECT_TRUE(
      w.app.called(R"(apply {"device":"","mode":"room","profile":"meeting","source":"mic"})"));
  EXPECT_EQ(w.events("captions", "mode-switched").back().payload, (Json{{"mode", "in_person"}}));

  w.app.clear();
  ASSERT_TRUE(w.shell.set_mode("in_person", false, false));
  EXPECT_TRUE(w.app.calls().empty()) << "the mode the settings are in writes nothing";
  EXPECT_EQ(w.events("captions", "mode-switched").size(), 1u);

  ASSERT_TRUE(w.shell.set_mode("watching", false, false));
  EXPECT_EQ(w.app.settings().mode, "room") << "watching keeps the meeting style";
  EXPECT_EQ(w.app.settings().source, "mic");

  auto bad = w.shell.set_mode("Online", false, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "no mode Online");

  w.app.refusal = "mode-refused: 100 MB free on the GPU, 900 MB needed";
  auto refused = w.shell.set_mode("online", true, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), *w.app.refusal);
  EXPECT_EQ(w.events("captions", "mode-switched").size(), 2u);
  EXPECT_EQ(w.shell.mode_state("captions")["mode"], "watching");
}

TEST(Modes, ATalkWithoutAMicrophone) {
  World w;
  w.captions();
  w.app.devices = std::vector<std::string>{};
  auto answer = w.shell.set_mode("talk", false, false);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(w.app.called(R"(apply {"profile":"talk"})"));
  auto engine = w.events("captions", "engine");
  ASSERT_EQ(engine.size(), 1u);
  EXPECT_EQ(engine[0].payload, (Json{{"kind", "notice"}, {"notice", "no-microphone"}}));
  EXPECT_EQ(w.app.settings().source, "system");
  // A device list that cannot be read counts as a microphone present.
  w.app.devices = std::nullopt;
  ASSERT_TRUE(w.shell.set_mode("in_person", false, false));
  EXPECT_EQ(w.app.settings().source, "mic");
}

TEST(Modes, StartingAndTheOneOnOne) {
  World w;
  ASSERT_TRUE(w.shell.set_mode("online", true, true));
  EXPECT_FALSE(w.shell.one_on_one);
  w.drain();
  EXPECT_TRUE(w.ui.get_window("captions")) << "the mode it is in still starts";
  w.ui.get_window("captions")->destroy();
  ASSERT_TRUE(w.shell.set_mode("in_person", true, true));
  EXPECT_TRUE(w.shell.one_on_one);
  w.drain();
  EXPECT_TRUE(w.ui.get_window("room")) << "a one-on-one uses the room window";
  w.app.running = true;
  w.shell.one_on_one = false;
  ASSERT_TRUE(w.shell.set_mode("online", true, true));
  EXPECT_FALSE(w.shell.one_on_one);
  w.drain();
  EXPECT_FALSE(w.ui.get_window("captions")) << "a running session is left alone";
}

TEST(Modes, WhatALoadingPageLearns) {
  World w;
  ASSERT_TRUE(w.shell.set_mode("talk", false, false));
  w.advance(3s);
  EXPECT_EQ(w.shell.mode_state("captions")["switched"], "talk");
  EXPECT_EQ(w.shell.mode_state("room")["switched"], "talk") << "every window is told";
  w.advance(2s);
  EXPECT_EQ(w.shell.mode_state("captions")["switched"], nullptr);

  w.shell.open_menu();
  w.drain();
  ASSERT_TRUE(w.ui.get_window("captions"));
  Json first = w.shell.mode_state("captions");
  EXPECT_EQ(first["menu"], true);
  EXPECT_EQ(first["hold"], true);
  Json second = w.shell.mode_state("captions");
  EXPECT_EQ(second["menu"], false);
  EXPECT_EQ(second["hold"], false);
  w.shell.open_menu();
  w.drain();
  EXPECT_EQ(w.events("captions", "mode-menu").size(), 1u) << "an open window is told";
  EXPECT_EQ(w.shell.mode_state("captions")["menu"], false);

  w.shell.recent.resume_asked("captions");
  w.shell.recent.started();
  EXPECT_EQ(w.shell.mode_state("captions")["resume"], false) << "a start in between";

  w.app.fail_create.insert("captions");
  w.ui.get_window("captions")->destroy();
  w.shell.open_menu();
  w.drain();
  EXPECT_EQ(w.shell.mode_state("captions")["menu"], false) << "a failed open takes it back";
}

TEST(Sample, AHiddenWindowShowsForSixSeconds) {
  World w;
  auto c = w.captions();
  c->hide();
  auto shown = w.shell.caption_sample_show();
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, "shown");
  EXPECT_TRUE(c->is_visible());
  EXPECT_FALSE(c->is_focused()) << "not focused";
  EXPECT_EQ(w.events("captions", "caption-sample").back().payload,
            (Json{{"on", true}, {"window", "captions"}}));
  EXPECT_EQ(w.shell.caption_sample("captions"), "show");
  w.advance(5900ms);
  EXPECT_TRUE(c->is_visible());
  w.advance(100ms);
  EXPECT_FALSE(c->is_visible());
  EXPECT_EQ(w.events("captions", "caption-sample").back().payload, (Json{{"on", false}}));
  EXPECT_EQ(w.shell.caption_sample("captions"), "");
}

TEST(Sample, TwoSamplesThreeSecondsApart) {
  World w;
  auto c = w.captions();
  c->hide();
  ASSERT_TRUE(w.shell.caption_sample_show());
  w.advance(3s);
  ASSERT_EQ(*w.shell.caption_sample_show(), "shown") << "its own sample restarts";
  w.advance(3s);
  EXPECT_TRUE(c->is_visible()) << "the first count-down does nothing";
  w.advance(3s);
  EXPECT_FALSE(c->is_visible());
}

TEST(Sample, AWindowMadeForTheSampleWaitsForItsPage) {
  World w;
  auto shown = w.shell.caption_sample_show();
  ASSERT_TRUE(shown);
  auto c = w.ui.get_window("captions");
  ASSERT_TRUE(c);
  w.advance(10s);
  EXPECT_TRUE(c->is_visible()) << "no count-down before the page asks";
  EXPECT_EQ(w.shell.caption_sample("captions"), "show");
  w.advance(5900ms);
  EXPECT_TRUE(c->is_visible()) << "six seconds from the page's answer";
  w.advance(100ms);
  EXPECT_FALSE(c->is_visible());

  // A page that never asks: given up after 30 seconds.
  c->destroy();
  ASSERT_TRUE(w.shell.caption_sample_show());
  c = w.ui.get_window("captions");
  w.advance(29s);
  EXPECT_TRUE(c->is_visible());
  w.advance(1s);
  EXPECT_FALSE(c->is_visible());
  EXPECT_EQ(w.events("captions", "caption-sample").back().payload, (Json{{"on", false}}));
  EXPECT_EQ(w.shell.caption_sample("captions"), "idle") << "asked for this window, ended";
  EXPECT_EQ(w.shell.caption_sample("captions"), "");

  w.app.fail_create.insert("captions");
  c->destroy();
  auto failed = w.shell.caption_sample_show();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cannot make captions");
  EXPECT_FALSE(w.shell.sample_showing());
}

TEST(Sample, WindowsInUseAndListeningStarting) {
  World w;
  auto c = w.captions();
  EXPECT_EQ(*w.shell.caption_sample_show(), "on_screen") << "a visible window";
  c->hide();
  w.app.running = true;
  EXPECT_EQ(*w.shell.caption_sample_show(), "on_screen") << "a session";
  EXPECT_FALSE(c->is_visible());
  w.app.running = false;
  ASSERT_EQ(*w.shell.caption_sample_show(), "shown");
  w.shell.sample_cancel();
  EXPECT_TRUE(c->is_visible()) << "listening takes the window over";
  EXPECT_EQ(w.events("captions", "caption-sample").back().payload, (Json{{"on", false}}));
  w.advance(6s);
  EXPECT_TRUE(c->is_visible());
}

TEST(Level, OnlyVisibleChangesAreSent) {
  World w;
  w.captions();
  auto cell = w.shell.level_cell();
  auto write = [&](float v) { cell->store(std::bit_cast<std::uint32_t>(v)); };
  auto sent = [&] {
    std::vector<double> out;
    for (auto& e : w.events("captions", "level")) out.push_back(e.payload.get<double>());
    return out;
  };
  w.shell.level_watch();
  w.shell.level_watch();
  w.advance(10ms);
  EXPECT_EQ(w.shell.threads_running(), 2) << "one level watcher beside the band watcher";
  for (int i = 0; i < 4; ++i) {
    write(0.41f);
    w.advance(66ms);
  }
  EXPECT_EQ(sent(), (std::vector<double>{0.4}));
  for (float v : {0.44f, 0.41f, 0.44f}) {
    write(v);
    w.advance(66ms);
  }
  EXPECT_EQ(sent(), (std::vector<double>{0.4, 0.45, 0.4, 0.45}));
  write(1.7f);
  w.advance(66ms);
  write(-0.2f);
  w.advance(66ms);
  w.advance(66ms * 5);
  EXPECT_EQ(sent(), (std::vector<double>{0.4, 0.45, 0.4, 0.45, 1.0, 0.0}));
  EXPECT_EQ(w.events("captions", "level").back().payload.dump(), "0.0");
  write(0.35f);
  w.advance(66ms);
  EXPECT_EQ(w.events("captions", "level").back().payload.dump(), "0.35");
  EXPECT_TRUE(w.events("settings", "level").empty());
}

// No window draws the level with motion off: none is woken for it.
TEST(Level, NothingIsSentWhileMotionIsOff) {
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "drawn without compositing" : "composited");
    World w;
    w.ui.set_draws_flat(flat);
    w.captions();
    auto cell = w.shell.level_cell();
    auto write = [&](float v) { cell->store(std::bit_cast<std::uint32_t>(v)); };
    Settings s = w.app.settings();
    s.motion = false;
    w.app.set(s);
    w.shell.level_watch();
    w.advance(10ms);
    for (int i = 0; i < 40; ++i) {
      write(i % 2 ? 0.8f : 0.2f);
      w.advance(66ms);
    }
    EXPECT_TRUE(w.events("captions", "level").empty());
    EXPECT_TRUE(w.events("room", "level").empty());
    s.motion = true;
    w.app.set(s);
    for (int i = 0; i < 20; ++i) {
      write(0.7f);
      w.advance(66ms);
    }
    ASSERT_FALSE(w.events("captions", "level").empty()) << "on again within a second";
    EXPECT_EQ(w.events("captions", "level").back().payload.dump(), "0.7");
  }
}

// Where the views draw without compositing the level still shows that sound arrives, in
// a few steps sent only when the step changes.
TEST(Level, DrawnWithoutCompositingTheLevelComesInAFewSteps) {
  World w;
  w.ui.set_draws_flat(true);
  w.captions();
  auto cell = w.shell.level_cell();
  auto sent = [&] {
    std::vector<std::string> out;
    for (auto& e : w.events("captions", "level")) out.push_back(e.payload.dump());
    return out;
  };
  w.shell.level_watch();
  w.advance(10ms);
  // A voice hovering about a step's edge, then louder, steady, then gone.
  for (float v : {0.2f, 0.26f, 0.22f, 0.3f, 0.19f, 0.26f, 0.62f, 0.55f, 0.6f, 0.58f, 0.95f, 0.95f,
                  0.9f, 0.95f, 0.0f, 0.0f}) {
    cell->store(std::bit_cast<std::uint32_t>(v));
    w.advance(66ms);
  }
  w.advance(66ms * 20);
  EXPECT_EQ(sent(), (std::vector<std::string>{"0.35", "0.7", "1.0", "0.0"}));
}

}  // namespace
}  // namespace lumra::shell::test
