#include "typing/insert.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "typing/grab.hpp"

namespace lumra::typing {
namespace {

using namespace std::chrono_literals;

constexpr Target kApp{.has = true, .pid = 7, .window = 0x700001};
constexpr Target kOther{.has = true, .pid = 9, .window = 0x900001};

struct InsertTest : ::testing::Test {
  FakeDesktop desktop;
  FakePasteboard board;
  SteppingClock clock;
  Inserter inserter{desktop, board, clock};

  void SetUp() override {
    desktop.front = kApp;
    desktop.alive = {7, 9};
    desktop.clipboard = &board.text;
  }
};

TEST(Flatten, WhiteSpaceBecomesSingleSpaces) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"one\ntwo\t  three", "one two three"},
      {"  \n\t ", ""},
      {"안녕 \r\n 세계", "안녕 세계"},
      {"a\u00a0b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(flatten(c.in), c.out) << c.in;
}

TEST(Pieces, TwentyUnitsAndNoSplitSurrogates) {
  auto sizes = [](std::u32string_view s) {
    std::vector<std::size_t> out;
    for (const auto& p : pieces(s)) {
      std::size_t units = 0;
      for (char32_t c : p) units += c > 0xFFFF ? 2 : 1;
      out.push_back(units);
    }
    return out;
  };
  EXPECT_EQ(sizes(std::u32string(45, U'a')), (std::vector<std::size_t>{20, 20, 5}));
  // An emoji that would take units 20 and 21 starts the next piece.
  std::u32string straddle = std::u32string(19, U'a') + U"\U0001F600" + U"b";
  EXPECT_EQ(sizes(straddle), (std::vector<std::size_t>{19, 3}));
  EXPECT_TRUE(pieces(U"").empty());
}

TEST_F(InsertTest, BlankTextInsertsNothing) {
  auto r = inserter.insert(kApp, " \n\t ", Method::Paste);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_TRUE(desktop.typed.empty());
  EXPECT_TRUE(desktop.presses.empty());
}

TEST_F(InsertTest, TypingGoesInPiecesToTheTarget) {
  auto r = inserter.insert(kApp, std::string(45, 'x'), Method::Type);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(desktop.typed[7], std::string(45, 'x'));
  EXPECT_EQ(desktop.piece_units, (std::vector<std::size_t>{20, 20, 5}));
  EXPECT_EQ(desktop.activations, 0);  // already in front: no activation, no pause
  EXPECT_EQ(std::count(clock.slept.begin(), clock.slept.end(), 150ms), 0);
}

TEST_F(InsertTest, PasteRestoresTheClipboardUnlessSomeoneWroteIt) {
  // Empty before, empty after.
  auto r = inserter.insert(kApp, "hello", Method::Paste);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(desktop.presses, (std::vector<std::string>{"ctrl+v@7"}));
  EXPECT_EQ(desktop.typed[7], "hello");
  EXPECT_FALSE(board.text);

  // Another program's copy within the wait stays.
  board.someone_copies("before");
  struct Copier final : ForwardingDesktop {
    FakePasteboard& board;
    Copier(FakeDesktop& d, FakePasteboard& b) : ForwardingDesktop(d), board(b) {}
    bool press_with_control(char c) override {
      board.someone_copies("newer");
      return inner.press_with_control(c);
    }
  } copier(desktop, board);
  Inserter racing(copier, board, clock);
  ASSERT_TRUE(racing.insert(kApp, "hello", Method::Paste));
  EXPECT_EQ(board.text, "newer");

  // Nobody wrote it: the earlier content comes back.
  board.someone_copies("before");
  ASSERT_TRUE(inserter.insert(kApp, "hello", Method::Paste));
  EXPECT_EQ(board.text, "before");
}

TEST_F(InsertTest, ClipboardFailureByMethod) {
  board.refuse = true;
  EXPECT_EQ(inserter.insert(kApp, "hi", Method::Paste).error(), InsertError::Clipboard);
  EXPECT_TRUE(desktop.typed.empty());
  auto r = inserter.insert(kApp, "hi", Method::Auto);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(desktop.typed[7], "hi");
}

TEST_F(InsertTest, KeyFailuresAndNoDisplay) {
  desktop.keys_fail = true;
  EXPECT_EQ(inserter.insert(kApp, "hi", Method::Type).error(), InsertError::Blocked);
  EXPECT_EQ(inserter.insert(kApp, "hi", Method::Paste).error(), InsertError::Blocked);
  EXPECT_EQ(inserter.undo(kApp).error(), InsertError::Blocked);
  desktop.working = false;
  EXPECT_EQ(inserter.insert(kApp, "hi", Method::Type).error(), InsertError::Unsupported);
}

TEST_F(InsertTest, TheTargetComesForwardFirst) {
  desktop.front = kOther;
  ASSERT_TRUE(inserter.insert(kApp, "hi", Method::Type));
  EXPECT_EQ(desktop.activations, 1);
  EXPECT_EQ(desktop.typed[7], "hi");
  EXPECT_FALSE(desktop.typed.contains(9));
  EXPECT_EQ(std::count(clock.slept.begin(), clock.slept.end(), 150ms), 1);
}

TEST_F(InsertTest, AGoneTargetGetsNothingAndNeitherDoesTheWindowInFront) {
  desktop.front = kOther;
  desktop.alive = {9};
  EXPECT_EQ(inserter.insert(kApp, "secret", Method::Type).error(), InsertError::NoTarget);
  EXPECT_EQ(inserter.insert(kApp, "secret", Method::Paste).error(), InsertError::NoTarget);
  EXPECT_EQ(inserter.undo(kApp).error(), InsertError::NoTarget);
  EXPECT_TRUE(desktop.typed.empty());
  EXPECT_TRUE(desktop.presses.empty());
  EXPECT_FALSE(board.text);  // nothing was put on the clipboard either
}

TEST_F(InsertTest, AnActivationTheWindowManagerRefusesSendsNothing) {
  struct Stubborn final : ForwardingDesktop {
    using ForwardingDesktop::ForwardingDesktop;
    bool activate(const Target&) override { return true; }  // asked, but the focus stays
  } stubborn(desktop);
  desktop.front = kOther;
  Inserter in(stubborn, board, clock);
  EXPECT_EQ(in.insert(kApp, "hi", Method::Type).error(), InsertError::NoTarget);
  EXPECT_EQ(in.undo(kApp).error(), InsertError::NoTarget);
  EXPECT_TRUE(desktop.typed.empty());
  EXPECT_TRUE(desktop.presses.empty());
}

TEST_F(InsertTest, AFocusThatMovesWhileTypingStopsBeforeTheNextPiece) {
  struct Case {
    const char* name;
    Target then;
    bool told = true;  // whether the window manager tells of the move yet
  } cases[] = {
      {"another application", kOther},
      {"nothing in front (the window closed)", Target{}},
      {"another window of the same application", Target{.has = true, .pid = 7, .window = 0x700002}},
      {"another application, the window manager not told yet", kOther, false},
      {"nothing focused, the window manager not told yet", Target{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.front = kApp;
    desktop.keys_to.reset();
    desktop.typed.clear();
    int readied = 0;
    desktop.before_piece = [&] {
      if (++readied != 3) return;
      if (c.told)
        desktop.front = c.then;
      else
        desktop.keys_to = c.then;
    };
    auto r = inserter.insert(kApp, std::string(100, 'x'), Method::Type);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), InsertError::NoTarget);
    EXPECT_EQ(desktop.typed[7], std::string(40, 'x'));
    EXPECT_EQ(desktop.typed[c.then.pid], c.then.pid == 7 ? std::string(40, 'x') : "");
  }
}

// No typed key goes out while the user holds one: each piece waits for it, up to three
// seconds, and a wait that gives up answers held with what was not typed. A paste goes on.
TEST_F(InsertTest, HeldKeysAreAwaitedBeforeEachPieceAndNeverTypedWith) {
  const std::string text = std::string(20, 'a') + std::string(20, 'b') + std::string(20, 'c');
  struct Case {
    const char* name;
    int at_piece;            // the user presses as this piece is readied (0: before the text)
    int polls;               // and holds for this many looks at the keyboard
    std::size_t held_after;  // or presses after this many characters of it were typed
    std::size_t typed;       // characters that go in
    std::chrono::milliseconds waited_at_least;
  } cases[] = {
      {"before the text, let go", 0, 3, 0, 60, 90ms},
      {"before the text, held on", 0, 1000, 0, 0, 3000ms},
      {"mid-text, let go", 2, 3, 0, 60, 90ms},
      {"mid-text, held on", 2, 1000, 0, 20, 3000ms},
      {"between the look and the keys", 2, 0, 5, 60, 30ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.typed.clear();
    desktop.modifier_polls_down = c.at_piece == 0 ? c.polls : 0;
    int readied = 0;
    desktop.before_piece = [&] {
      if (++readied != c.at_piece) return;
      desktop.modifier_polls_down = c.polls;
      if (c.held_after) desktop.held_after = c.held_after;
    };
    const int ended = desktop.ended;
    const auto start = clock.now();
    auto r = inserter.insert(kApp, text, Method::Type);
    EXPECT_GE(clock.now() - start, c.waited_at_least);
    EXPECT_LT(clock.now() - start, c.waited_at_least + 200ms);
    EXPECT_EQ(desktop.typed[7], text.substr(0, c.typed));
    if (c.typed == text.size()) {
      EXPECT_TRUE(r) << name_of(r.error());
      EXPECT_EQ(inserter.untyped_part(), "");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), InsertError::Held);
      EXPECT_EQ(inserter.untyped_part(), text.substr(c.typed));
    }
    // What the text borrowed may go, whatever the answer.
    EXPECT_EQ(desktop.ended, ended + (c.at_piece == 0 && c.polls == 1000 ? 0 : 1));
  }
  EXPECT_EQ(name_of(InsertError::Held), "held");

  desktop.before_piece = nullptr;
  desktop.modifier_polls_down = 1000;
  auto pasted = inserter.insert(kApp, "pasted", Method::Paste);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(desktop.presses.back(), "ctrl+v@7");
}

// Typed is said only of keys the window confirmed it read; a piece cut short because the
// window fell behind says so too, not that a key could not be made.
TEST_F(InsertTest, KeysTheWindowDidNotConfirmAreNeverAnsweredTyped) {
  desktop.keys_unread = true;
  EXPECT_EQ(inserter.insert(kApp, "hi", Method::Type).error(), InsertError::Unconfirmed);
  EXPECT_EQ(name_of(InsertError::Unconfirmed), "unconfirmed");
  desktop.keys_fail = true;
  EXPECT_EQ(inserter.insert(kApp, "hi", Method::Type).error(), InsertError::Unconfirmed);
  desktop.keys_unread = false;
  EXPECT_EQ(inserter.insert(kApp, "hi", Method::Type).error(), InsertError::Blocked);
}

// A window that cannot say when it has read its keys may have read some as other
// characters: the answer says so, with the text as typed from the first of them on.
TEST_F(InsertTest, AnUnsureTypingSaysFromWhereTheTextMayBeWrong) {
  desktop.unsure_at = 3;
  auto r = inserter.insert(kApp, "회의를\n dog  じゅんび", Method::Type);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), InsertError::Unsure);
  EXPECT_EQ(name_of(InsertError::Unsure), "unsure");
  EXPECT_EQ(desktop.begun, "회의를 dog じゅんび");
  EXPECT_EQ(desktop.typed[7], "회의를 dog じゅんび");
  EXPECT_EQ(inserter.unsure_part(), " dog じゅんび");

  desktop.unsure_at.reset();
  ASSERT_TRUE(inserter.insert(kApp, "again", Method::Type));
  EXPECT_EQ(inserter.unsure_part(), "");
  // A window that did not confirm its keys at all is told as such.
  desktop.unsure_at = 0;
  desktop.keys_unread = true;
  EXPECT_EQ(inserter.insert(kApp, "hi", Method::Type).error(), InsertError::Unconfirmed);
}

TEST(MethodNamed, UnknownIsAuto) {
  EXPECT_EQ(method_named("paste"), Method::Paste);
  EXPECT_EQ(method_named("type"), Method::Type);
  EXPECT_EQ(method_named("auto"), Method::Auto);
  EXPECT_EQ(method_named("Type"), Method::Auto);
}

}  // namespace
}  // namespace lumra::typing
