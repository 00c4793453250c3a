#include "typing/grab.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fakes.hpp"

namespace lumra::typing {
namespace {

using namespace std::chrono_literals;

constexpr Target kApp{.has = true, .pid = 7, .window = 0x700001};
constexpr std::uint32_t kSelf = 42;

// The front application's answer to Control+C, and another program's meddling.
struct CopyingDesktop final : ForwardingDesktop {
  std::function<void()> on_copy;
  explicit CopyingDesktop(FakeDesktop& d) : ForwardingDesktop(d) {}
  bool press_with_control(char c) override {
    if (c == 'c' && on_copy) on_copy();
    return inner.press_with_control(c);
  }
};

struct GrabTest : ::testing::Test {
  FakeDesktop fake;
  CopyingDesktop desktop{fake};
  FakePasteboard board;
  SteppingClock clock;
  Inserter inserter{desktop, board, clock};
  Grab grab{inserter, desktop, board, clock, kSelf};

  void SetUp() override {
    fake.front = kApp;
    fake.alive = {7};
    fake.clipboard = &board.text;
    board.someone_copies("the user's clipboard");
  }
  // The front application copies `text` (its own client then owns the clipboard).
  void app_copies(std::string text) {
    desktop.on_copy = [this, text] {
      board.someone_copies(text);
      fake.clipboard_owner = 7;
    };
  }
};

TEST_F(GrabTest, ThePrimarySelectionComesFirstAndTheClipboardIsLeftAlone) {
  board.primary = "  selected words ";
  fake.primary_owner = 7;
  auto g = grab.selected();
  EXPECT_EQ(g.text, "  selected words ");
  ASSERT_TRUE(g.origin);
  EXPECT_EQ(g.origin->pid, 7u);
  EXPECT_TRUE(fake.presses.empty());
  EXPECT_EQ(board.restores, 0);
  EXPECT_EQ(board.text, "the user's clipboard");
}

// PRIMARY keeps an older selection of another application while nothing is selected in
// front: only the front application's own counts.
TEST_F(GrabTest, APrimarySelectionOfAnotherApplicationIsPassedOver) {
  board.primary = "selected earlier elsewhere";
  fake.primary_owner = 9;
  app_copies("copied in front");
  auto g = grab.selected();
  EXPECT_EQ(g.text, "copied in front");
  EXPECT_EQ(fake.presses, (std::vector<std::string>{"ctrl+c@7"}));
  EXPECT_EQ(board.text, "the user's clipboard");

  desktop.on_copy = nullptr;  // nothing selected in front
  g = grab.selected();
  EXPECT_EQ(g.text, "");
  ASSERT_TRUE(g.origin);
  EXPECT_EQ(g.origin->pid, 7u);
}

TEST_F(GrabTest, WithoutPrimaryTheCopyIsReadAndTheClipboardComesBack) {
  app_copies("copied words");
  auto g = grab.selected();
  EXPECT_EQ(g.text, "copied words");
  EXPECT_EQ(fake.presses, (std::vector<std::string>{"ctrl+c@7"}));
  EXPECT_EQ(board.text, "the user's clipboard");
}

TEST_F(GrabTest, NothingCopiedWaitsTheFullTimeAndRestores) {
  struct Case {
    const char* name;
    std::function<void(GrabTest&)> copy;
  } cases[] = {
      {"nothing selected", [](GrabTest&) {}},
      {"the marker itself", [](GrabTest& t) { t.app_copies(std::string(kMarker)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board.someone_copies("the user's clipboard");
    desktop.on_copy = nullptr;
    c.copy(*this);
    auto start = clock.now();
    auto g = grab.selected();
    EXPECT_EQ(g.text, "");
    EXPECT_GE(clock.now() - start, 250ms + 600ms);
    EXPECT_EQ(board.text, "the user's clipboard");
  }
}

TEST_F(GrabTest, ACopyByAnotherProgramDuringTheGrabSurvives) {
  desktop.on_copy = [this] {
    board.someone_copies("copied elsewhere");
    fake.clipboard_owner = 9;
  };
  (void)grab.selected();
  EXPECT_EQ(board.text, "copied elsewhere");
  EXPECT_EQ(board.restores, 0);
}

TEST_F(GrabTest, ThisProgramInFrontHasNoOriginAndNothingIsSent) {
  fake.front = Target{.has = true, .pid = kSelf, .window = 0x2a0001};
  board.primary = "words";
  fake.primary_owner = kSelf;
  auto g = grab.selected();
  EXPECT_FALSE(g.origin);
  EXPECT_EQ(grab.paste(g.origin, "x").error(), "no-target");
  EXPECT_EQ(grab.undo(g.origin).error(), "no-target");
  EXPECT_TRUE(fake.presses.empty());
}

TEST_F(GrabTest, PasteAndUndoInTheOrigin) {
  fake.front = Target{.has = true, .pid = 9, .window = 0x900001};
  fake.alive = {7, 9};
  ASSERT_TRUE(grab.paste(kApp, "line one\nline two"));
  EXPECT_EQ(fake.typed[7], "line one\nline two");  // lines kept: it replaces a selection
  EXPECT_EQ(board.text, "the user's clipboard");
  ASSERT_TRUE(grab.undo(kApp));
  EXPECT_EQ(fake.presses, (std::vector<std::string>{"ctrl+v@7", "ctrl+z@7"}));
}

TEST_F(GrabTest, PasteErrors) {
  fake.alive = {};
  fake.front = Target{.has = true, .pid = 9, .window = 0x900001};
  EXPECT_EQ(grab.paste(kApp, "x").error(), "no-target");  // its process ended
  fake.alive = {7};
  board.refuse = true;
  EXPECT_EQ(grab.paste(kApp, "x").error(), "clipboard");
  board.refuse = false;
  fake.keys_fail = true;
  EXPECT_EQ(grab.paste(kApp, "x").error(), "accessibility");
  EXPECT_EQ(board.text, "the user's clipboard");  // restored before the refusal is answered
  EXPECT_EQ(grab.undo(kApp).error(), "accessibility");
}

}  // namespace
}  // namespace lumra::typing
