// The shared state: settings read as copies, the unreadable marker, the one-shot flags.

#include "app/state.hpp"

#include <gtest/gtest.h>

#include "meeting/feature/meetings.hpp"
#include "support.hpp"

namespace lumra::app {
namespace {

using test::World;

TEST(State, APoisonedSettingsLockGivesTheDefaults) {
  Settings s;
  s.theme = "dark";
  World w(s);
  EXPECT_EQ(w.state().settings().theme, "dark");
  try {
    auto g = w.state().current_settings.lock();
    (*g)->theme = "light";
    throw std::runtime_error("a writer fails while it holds the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(w.state().settings().theme, Settings{}.theme);
  EXPECT_EQ(w.state().settings(), Settings{});
}

TEST(State, TheUnreadableMarkerAndItsPoisonedLock) {
  World w;
  EXPECT_FALSE(w.state().unreadable());
  **w.state().unreadable_settings.lock() = "/x/config.json: not UTF-8 or UTF-16 text";
  EXPECT_TRUE(w.state().unreadable());
  **w.state().unreadable_settings.lock() = std::nullopt;
  EXPECT_FALSE(w.state().unreadable());
  try {
    auto g = w.state().unreadable_settings.lock();
    throw std::runtime_error("fails under the marker's lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(w.state().unreadable()) << "a broken marker must keep own changes refused";
}

TEST(State, EachStartUpFlagAnswersTrueOnce) {
  World w;
  w.state().fresh_start = true;
  EXPECT_TRUE(setup_first_language(w.h));
  EXPECT_FALSE(setup_first_language(w.h));
  EXPECT_FALSE(setup_wants_models(w.h));
  w.state().models_wanted = true;
  EXPECT_TRUE(setup_wants_models(w.h));
  EXPECT_FALSE(setup_wants_models(w.h));
}

// Automatic listening that watches, or not.
class Watching final : public meeting::Meetings {
 public:
  explicit Watching(bool on) : on_(on) {}
  bool auto_listen_watching() override { return on_; }

 private:
  bool on_;
};

TEST(State, WaitForSpeechNeedsTheFlagAWatcherAndNoRun) {
  struct Case {
    bool flag, watching, running, answer;
  };
  for (auto c : {Case{true, true, false, true}, Case{true, false, false, false},
                 Case{true, true, true, false}, Case{false, true, false, false}}) {
    World w;
    w.state().features.meetings = std::make_shared<Watching>(c.watching);
    w.host->running = c.running;
    w.state().waits_for_speech = c.flag;
    EXPECT_EQ(wait_for_speech(w.h), c.answer) << c.flag << c.watching << c.running;
    EXPECT_FALSE(wait_for_speech(w.h)) << "the flag is taken even when the answer is false";
  }
}

}  // namespace
}  // namespace lumra::app
