#include "os/shortcuts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "lumra/base/clock.hpp"
#include "lumra/platform/webview/gtk.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/webview/fake.hpp"
#include "lumra/testing/xvfb.hpp"

namespace lumra::os::shortcuts {
namespace {

using base::Json;
using namespace std::chrono_literals;
using platform::webview::parse_hotkey;

// The settings in memory, changed as the settings layer would: merged, then reconciled.
struct Fixture {
  explicit Fixture(platform::webview::App& app) : held(context(app)) { s.speak_to_type = false; }
  Context context(platform::webview::App& app) {
    Context c;
    c.app = &app;
    c.settings = [this] {
      std::lock_guard lk(mu);
      return s;
    };
    c.apply = [this](const Json& patch) -> std::expected<void, Error> {
      if (refuse) return std::unexpected(Error("the settings could not be saved"));
      {
        std::lock_guard lk(mu);
        s.shortcuts = patch["shortcuts"].get<std::map<std::string, std::string>>();
      }
      held.sync();
      return {};
    };
    c.clock = &clock;
    return c;
  }
  void change(const std::function<void(settings::Settings&)>& f) {
    {
      std::lock_guard lk(mu);
      f(s);
    }
    held.sync();
  }
  std::vector<std::string> registered() {
    std::vector<std::string> out;
    for (const auto& [a, text] : held.registered())
      out.push_back(std::string(id_of(a)) + "=" + text);
    return out;
  }
  Json status_of(std::string_view id) {
    for (const auto& e : held.status())
      if (e["id"] == id) return e;
    return nullptr;
  }

  std::mutex mu;
  settings::Settings s;
  bool refuse = false;
  base::ManualClock clock;
  Held held;
};

// As the real web view does: a shortcut call from another thread is carried out by the
// main loop (the thread running `run`), and the caller waits for it; once the loop is
// told to end, waiting callers give up, so that a stuck test still ends.
class LoopApp final : public platform::webview::FakeApp {
 public:
  void loop_on(std::thread::id id) { loop_ = id; }
  std::expected<void, platform::webview::Error> register_shortcut(
      const std::string& keys) override {
    return on_loop<std::expected<void, platform::webview::Error>>(
        [this, keys] { return FakeApp::register_shortcut(keys); },
        std::unexpected(platform::webview::Error("the loop has ended")));
  }
  void unregister_shortcut(const std::string& keys) override {
    on_loop<bool>(
        [this, keys] {
          FakeApp::unregister_shortcut(keys);
          return true;
        },
        false);
  }

 private:
  template <class T, class F>
  T on_loop(F f, T gone) {
    if (std::this_thread::get_id() == loop_.load()) return f();
    auto answer = std::make_shared<std::promise<T>>();
    auto future = answer->get_future();
    run_on_main([f, answer]() mutable { answer->set_value(f()); });
    while (future.wait_for(5ms) != std::future_status::ready) {
      if (exit_code()) return gone;
    }
    return future.get();
  }
  std::atomic<std::thread::id> loop_;
};

TEST(Shortcuts, ActionsAndEquality) {
  EXPECT_EQ(from_id("pause"), Action::Pause);
  EXPECT_EQ(from_id("Pause"), std::nullopt);
  EXPECT_EQ(id_of(kListOrder[2]), "pause");
  EXPECT_EQ(id_of(kDeclared[9]), "pause");
  EXPECT_EQ(parse_hotkey("CommandOrControl+Shift+H"), parse_hotkey("Control+Shift+KeyH"));
  EXPECT_NE(parse_hotkey("Control+H"), parse_hotkey("Super+H"));
  settings::Settings s;
  s.shortcuts = {{"history", "not a key"}, {"nobody", "Control+Alt+J"}};
  EXPECT_EQ(keys(s, Action::History), "CommandOrControl+Shift+H");
  // A hand-edited file giving two actions one combination: the earlier in list order.
  s.shortcuts = {{"selection", "CommandOrControl+Shift+0"}};
  EXPECT_EQ(action_of(s, *parse_hotkey("Control+Shift+Digit0")), Action::Pause);
  EXPECT_EQ(action_of(s, *parse_hotkey("Control+Alt+T")), std::nullopt);
}

TEST(Shortcuts, Refusals) {
  settings::Settings s;
  struct Case {
    Action action;
    const char* keys;
    const char* code;  // nullptr: passes
  };
  for (const Case& c : {
           Case{Action::Ask, "Shift+F7", "modifier"},
           Case{Action::Ask, "F7", "modifier"},
           Case{Action::Ask, "CommandOrControl+C", "reserved"},
           Case{Action::Ask, "Control+Space", "reserved"},
           Case{Action::Ask, "Super+H", "reserved"},
           Case{Action::Ask, "Control+Shift+Tab", "reserved"},
           Case{Action::Ask, "CommandOrControl+Shift+9", "taken:listen"},
           Case{Action::Ask, "Control+Shift+KeyL", "taken:band_unlock"},
           Case{Action::Ask, "Alt+F7", nullptr},
           Case{Action::Ask, "Super+F7", nullptr},
           Case{Action::Listen, "CommandOrControl+Shift+9", nullptr},
       }) {
    auto r = check(s, c.action, *parse_hotkey(c.keys));
    if (!c.code) {
      EXPECT_TRUE(r) << c.keys;
    } else {
      ASSERT_FALSE(r) << c.keys;
      EXPECT_EQ(r.error().code(), c.code) << c.keys;
    }
  }
}

TEST(Shortcuts, SetResetAndStatus) {
  platform::webview::FakeApp app;
  Fixture f(app);
  f.held.sync();
  EXPECT_EQ(f.registered(),
            (std::vector<std::string>{
                "show_hide=CommandOrControl+Shift+Space", "listen=CommandOrControl+Shift+9",
                "history=CommandOrControl+Shift+H", "mode_menu=CommandOrControl+Shift+Period",
                "ask=CommandOrControl+Shift+Slash", "mark_moment=CommandOrControl+Shift+8",
                "selection=CommandOrControl+Alt+T", "pause=CommandOrControl+Shift+0"}));
  auto status = f.held.status();
  ASSERT_EQ(status.size(), 10u);
  EXPECT_EQ(status[2]["id"], "pause");

  // The keys it already has: nothing stored.
  auto same = f.held.shortcut_set("listen", "Control+Shift+Digit9");
  ASSERT_TRUE(same);
  EXPECT_TRUE(f.s.shortcuts.empty());

  ASSERT_TRUE(f.held.shortcut_set("history", "Control+Alt+KeyJ"));
  EXPECT_EQ(f.s.shortcuts, (std::map<std::string, std::string>{{"history", "Control+Alt+KeyJ"}}));
  EXPECT_EQ(f.status_of("history")["changed"], true);
  EXPECT_TRUE(app.is_shortcut_registered("Control+Alt+KeyJ"));
  EXPECT_FALSE(app.is_shortcut_registered("CommandOrControl+Shift+H"));
  // Its own default in another form removes the entry.
  ASSERT_TRUE(f.held.shortcut_set("history", "Control+Shift+KeyH"));
  EXPECT_TRUE(f.s.shortcuts.empty());
  EXPECT_EQ(f.status_of("history")["changed"], false);

  EXPECT_EQ(f.held.shortcut_set("nobody", "Control+Alt+J").error(), "invalid");
  EXPECT_EQ(f.held.shortcut_set("ask", "Control+Nothing").error(), "invalid");
  EXPECT_EQ(f.held.shortcut_set("ask", "Control+Shift+9").error(), "taken:listen");
  EXPECT_EQ(f.held.shortcut_reset(std::string("nobody")).error(), "invalid");

  // Held by another program: refused as busy, and busy when reconciled.
  ASSERT_TRUE(app.register_shortcut("Control+Alt+KeyB"));
  EXPECT_EQ(f.held.shortcut_set("selection", "Control+Alt+KeyB").error(), "busy");
  f.s.shortcuts = {{"selection", "Control+Alt+KeyB"}, {"stale", "x"}};
  f.held.sync();
  EXPECT_EQ(f.held.busy(), std::vector<Action>{Action::Selection});
  EXPECT_EQ(f.status_of("selection")["busy"], true);

  f.refuse = true;
  EXPECT_EQ(f.held.shortcut_set("ask", "Control+Alt+KeyQ").error(),
            "the settings could not be saved");
  f.refuse = false;
  auto reset = f.held.shortcut_reset(std::nullopt);
  ASSERT_TRUE(reset);
  EXPECT_TRUE(f.s.shortcuts.empty());
  EXPECT_EQ(base::Json(f.s.shortcuts), Json::object());
}

TEST(Shortcuts, FollowTheProfileAndSpeakToType) {
  platform::webview::FakeApp app;
  Fixture f(app);
  f.held.sync();
  f.change([](settings::Settings& s) { s.profile = "viewing"; });
  EXPECT_FALSE(app.is_shortcut_registered("CommandOrControl+Shift+Slash"));
  EXPECT_FALSE(app.is_shortcut_registered("CommandOrControl+Shift+8"));
  EXPECT_TRUE(app.is_shortcut_registered("CommandOrControl+Shift+L"));
  f.change([](settings::Settings& s) {
    s.profile = "meeting";
    s.speak_to_type = true;
  });
  EXPECT_TRUE(app.is_shortcut_registered("CommandOrControl+Shift+Slash"));
  EXPECT_FALSE(app.is_shortcut_registered("CommandOrControl+Shift+L"));
  EXPECT_TRUE(app.is_shortcut_registered("CommandOrControl+Alt+KeyK"));
  f.change([](settings::Settings& s) { s.speak_to_type = false; });
  EXPECT_FALSE(app.is_shortcut_registered("CommandOrControl+Alt+KeyK"));
}

TEST(Shortcuts, PauseReleasesEverythingForTwentySeconds) {
  platform::webview::FakeApp app;
  Fixture f(app);
  f.held.sync();
  f.held.shortcuts_pause(true);
  EXPECT_TRUE(f.held.registered().empty());
  f.change([](settings::Settings& s) { s.profile = "viewing"; });
  EXPECT_TRUE(f.held.registered().empty());  // nothing while paused
  ASSERT_TRUE(f.clock.wait_for_sleepers(1, 1min));
  f.clock.advance(10s);
  f.held.shortcuts_pause(true);  // the later request's timer alone counts
  ASSERT_TRUE(f.clock.wait_for_sleepers(1, 1min));
  f.clock.advance(10s);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(f.held.registered().empty());
  f.clock.advance(10s);
  // The main loop carries the end of the pause out.
  EXPECT_TRUE(testing::eventually([&] {
    app.drain();
    return !f.held.registered().empty();
  }));
  EXPECT_FALSE(f.held.paused());
  EXPECT_TRUE(app.is_shortcut_registered("CommandOrControl+Shift+L"));
  // Ended by hand, or by a set.
  f.held.shortcuts_pause(true);
  f.held.shortcuts_pause(false);
  EXPECT_EQ(f.held.registered().size(), 7u);
  f.held.shortcuts_pause(true);
  EXPECT_FALSE(f.held.shortcut_set("ask", "F1"));
  EXPECT_FALSE(f.held.paused());
  EXPECT_EQ(f.held.registered().size(), 7u);
}

// A pool thread switching the profile while the main loop answers the pages' status
// questions: the reconciliation waits for the loop, so it must not hold what the status
// needs.
TEST(Shortcuts, SwitchingWhileTheMainLoopAsksForTheStatus) {
  LoopApp app;
  Fixture f(app);
  std::jthread loop([&] { app.run(); });
  app.loop_on(loop.get_id());
  std::atomic<bool> asking = true;
  std::atomic<int> answers = 0;
  std::function<void()> ask = [&] {
    (void)f.held.status();
    ++answers;
    if (asking) app.run_on_main(ask);
  };
  app.run_on_main(ask);
  std::atomic<int> switches = 0;
  std::jthread pool([&](std::stop_token stop) {
    for (int i = 0; i < 50 && !stop.stop_requested(); ++i) {
      f.change([i](settings::Settings& s) { s.profile = i % 2 == 0 ? "viewing" : "meeting"; });
      ++switches;
    }
  });
  const bool all = testing::eventually([&] { return switches.load() == 50; });
  asking = false;
  EXPECT_TRUE(all) << "stuck after " << switches.load() << " switches and " << answers.load()
                   << " answers";
  EXPECT_GT(answers.load(), 0);
  app.exit(0);
  pool.request_stop();
  pool.join();
  loop.join();
  // The last switch went back to the meeting profile.
  EXPECT_TRUE(app.is_shortcut_registered("CommandOrControl+Shift+Slash"));
  EXPECT_FALSE(app.is_shortcut_registered("CommandOrControl+Shift+L"));
  EXPECT_EQ(f.held.registered().size(), 8u);
}

// Real key grabs under a private X display, pressed with xdotool.
TEST(Shortcuts, RealKeysReachTheirActions) {
  if (testing::find_program("xdotool").empty()) GTEST_SKIP() << "xdotool is missing";
  testing::XDisplay display;
  platform::webview::GtkConfig config;
  config.assets = [](std::string_view) { return std::nullopt; };
  auto made = platform::webview::make_gtk_app(config);
  ASSERT_TRUE(made) << made.error().message();
  auto& app = **made;
  Fixture f(app);
  std::mutex mu;
  std::vector<std::string> actions;
  app.on_shortcut([&](const std::string& keys, bool down) {
    if (!down) return;
    auto a = f.held.pressed(keys);
    std::lock_guard lk(mu);
    actions.push_back(a ? std::string(id_of(*a)) : "?");
  });
  f.held.sync();
  ASSERT_EQ(f.held.registered().size(), 8u);
  ASSERT_TRUE(f.held.busy().empty());
  auto press_until = [&](const std::vector<std::string>& combos, std::size_t want) {
    std::jthread driver([&](std::stop_token stop) {
      for (const auto& combo : combos) (void)testing::run({"xdotool", "key", combo});
      for (int i = 0; i < 1000 && !stop.stop_requested(); ++i) {
        {
          std::lock_guard lk(mu);
          if (actions.size() >= want) break;
        }
        std::this_thread::sleep_for(10ms);
      }
      app.exit(0);
    });
    app.run();
  };
  press_until({"ctrl+shift+9", "ctrl+shift+0", "ctrl+alt+t"}, 3);
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(actions, (std::vector<std::string>{"listen", "pause", "selection"}));
    actions.clear();
  }
  // A changed shortcut: the old keys do nothing, the new ones act.
  ASSERT_TRUE(f.held.shortcut_set("listen", "Control+Alt+KeyJ"));
  press_until({"ctrl+shift+9", "ctrl+alt+j"}, 1);
  std::lock_guard lk(mu);
  EXPECT_EQ(actions, std::vector<std::string>{"listen"});
}

}  // namespace
}  // namespace lumra::os::shortcuts
