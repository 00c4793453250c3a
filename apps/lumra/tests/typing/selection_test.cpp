#include "typing/selection.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace lumra::typing {
namespace {

using namespace std::chrono_literals;
using webview::Position;
using webview::Rect;

constexpr Target kApp{.has = true, .pid = 7, .window = 0x700001};
constexpr Target kOther{.has = true, .pid = 9, .window = 0x900001};

TEST(Clip, TrimsAndKeepsFourThousandCharacters) {
  EXPECT_EQ(clip("  hello \n"), "hello");
  std::string long_text = "  " + std::string(3999, 'a') + " " + std::string(1000, 'b');
  EXPECT_EQ(clip(long_text), std::string(3999, 'a'));  // the cut leaves a space, trimmed
  std::string korean;
  for (int i = 0; i < 5000; ++i) korean += "가";
  EXPECT_EQ(base::text::char_count(clip(korean)), 4000u);
}

TEST(PlaceNear, OpensBesideThePointerAndStaysOnTheMonitor) {
  const Rect monitor{{0, 0}, {1920, 1080}};
  struct Case {
    const char* name;
    Position pointer;
    Rect monitor;
    double scale;
    Position at;
  } cases[] = {
      {"room right and below", {100, 100}, monitor, 1, {114, 114}},
      {"right edge opens left", {1900, 100}, monitor, 1, {1900 - 14 - 460, 114}},
      {"bottom edge opens above", {100, 1070}, monitor, 1, {114, 1070 - 14 - 340}},
      {"scaled window", {100, 100}, monitor, 2, {114, 114}},
      {"scaled near the edge", {1500, 100}, monitor, 2, {1500 - 14 - 920, 114}},
      {"second monitor", {2000, 50}, Rect{{1920, 0}, {1280, 1024}}, 1, {2014, 64}},
      {"monitor smaller than the window", {50, 50}, Rect{{0, 0}, {300, 200}}, 1, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(place_near(c.pointer, c.monitor, c.scale), c.at) << c.name;
}

TEST(OffersUndo, OnlyAnEmptyGrabFromTheSameAppWithinTwoMinutes) {
  const base::Instant at{};
  const std::optional<Replaced> replaced = Replaced{kApp, at};
  struct Case {
    const char* name;
    std::optional<Replaced> replaced;
    std::string text;
    std::optional<Origin> origin;
    base::Duration after;
    bool offered;
  } cases[] = {
      {"empty, same app, soon", replaced, "", kApp, 30s, true},
      {"only white space", replaced, " \n ", kApp, 119s, true},
      {"at 120 s", replaced, "", kApp, 120s, false},
      {"another app", replaced, "", kOther, 1s, false},
      {"no origin", replaced, "", std::nullopt, 1s, false},
      {"new text", replaced, "words", kApp, 1s, false},
      {"nothing replaced", std::nullopt, "", kApp, 1s, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(offers_undo(c.replaced, c.text, c.origin, at + c.after), c.offered) << c.name;
}

struct SelectionTest : ::testing::Test {
  FakeDesktop desktop;
  FakePasteboard board;
  SteppingClock clock;
  Inserter inserter{desktop, board, clock};
  Grab grab{inserter, desktop, board, clock, 42};
  int shown = 0;
  struct Around final : Selection::Surroundings {
    explicit Around(SelectionTest& t) : test(t) {}
    std::expected<webview::WindowPtr, Error> window() override {
      ++test.shown;
      return std::unexpected(Error("no windows here"));
    }
    webview::WindowPtr existing() override { return nullptr; }
    std::optional<webview::Position> pointer() override { return std::nullopt; }
    std::optional<webview::Monitor> monitor_at(webview::Position) override { return std::nullopt; }
    bool preview() override { return false; }
    Grab* grab() override { return &test.grab; }
    const base::Clock& clock() override { return test.clock; }
    SelectionTest& test;
  };
  Selection selection{std::make_shared<Around>(*this)};

  void SetUp() override {
    desktop.front = kApp;
    desktop.alive = {7, 9};
    desktop.clipboard = &board.text;
  }
  void grab_with(std::optional<std::string> selected, Target front = kApp) {
    desktop.front = front;
    desktop.primary_owner = selected ? front.pid : 0;  // selected in the window in front
    board.primary = std::move(selected);
    selection.grab_now();
  }
};

TEST_F(SelectionTest, ReplaceThenAnEmptyGrabOffersUndoOnce) {
  grab_with("original");
  auto now = selection.current();
  EXPECT_EQ(now["text"], "original");
  EXPECT_EQ(now["replace"], true);
  EXPECT_EQ(now["undo"], false);
  EXPECT_EQ(now["id"], 1);
  EXPECT_EQ(shown, 1);  // the window could not be made: the grab is still kept

  ASSERT_TRUE(selection.replace("replacement"));
  EXPECT_EQ(desktop.typed[7], "replacement");
  clock.advance(60s);
  grab_with(std::nullopt);
  EXPECT_EQ(selection.current()["undo"], true);
  EXPECT_EQ(selection.current()["id"], 2);
  ASSERT_TRUE(selection.undo());
  EXPECT_EQ(desktop.presses.back(), "ctrl+z@7");
  EXPECT_EQ(selection.current()["undo"], false);
  EXPECT_EQ(selection.undo().error(), "no-target");
}

TEST_F(SelectionTest, UndoIsGoneAfterTwoMinutesOrFromAnotherApp) {
  grab_with("original");
  ASSERT_TRUE(selection.replace("replacement"));
  grab_with(std::nullopt, kOther);
  EXPECT_EQ(selection.current()["undo"], false);
  EXPECT_EQ(selection.undo().error(), "no-target");

  grab_with("again");
  ASSERT_TRUE(selection.replace("replacement"));
  clock.advance(121s);
  grab_with(std::nullopt);
  EXPECT_EQ(selection.current()["undo"], false);
}

TEST_F(SelectionTest, WithoutAnOriginReplaceSendsNothing) {
  grab_with("mine", Target{.has = true, .pid = 42, .window = 0x2a0001});
  EXPECT_EQ(selection.current()["replace"], false);
  EXPECT_EQ(selection.replace("x").error(), "no-target");
  EXPECT_TRUE(desktop.presses.empty());
}

TEST_F(SelectionTest, AFailedPasteRecordsNoReplacement) {
  grab_with("original");
  desktop.keys_fail = true;
  EXPECT_EQ(selection.replace("x").error(), "accessibility");
  desktop.keys_fail = false;
  grab_with(std::nullopt);
  EXPECT_EQ(selection.current()["undo"], false);
}

}  // namespace
}  // namespace lumra::typing
