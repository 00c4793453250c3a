// The shell on real windows: WebKitGTK under a private Xvfb with openbox and a session bus.
// The tray's menu is read and clicked over the bus as a desktop's tray would, keys are
// pressed with xdotool, and the window manager's state and the windows' input shapes are
// read back from the X server. Each test runs in a process of its own.

#include <unistd.h>

#include <regex>

#include "lumra/platform/webview/gtk.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/tray.hpp"
#include "lumra/testing/xvfb.hpp"
#include "support.hpp"
#include "xwindows.hpp"

namespace lumra::shell::test {
namespace {

using namespace std::chrono_literals;
using lumra::testing::kPatience;

std::string call(const std::vector<std::string>& argv) {
  lumra::testing::RunOptions o;
  o.timeout = 20s;
  auto r = lumra::testing::run(argv, o);
  return r.ok() ? r.out : "";
}

class Real : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<lumra::testing::XDisplay>(1280, 800);
    platform::webview::GtkConfig config;
    config.assets = [](std::string_view path) -> std::optional<std::string> {
      return "<!doctype html><title>" + std::string(path) + "</title><body>" + std::string(path) +
             "</body>";
    };
    config.content_security_policy = "default-src 'self'";
    auto made = platform::webview::make_gtk_app(config);
    ASSERT_TRUE(made) << made.error().message();
    ui_ = std::move(*made);
    ui_->on_exit_requested([](platform::webview::ExitRequest& r) {
      if (!r.code) r.prevent_exit();
    });
    app_ = std::make_unique<TestApp>(*ui_, base::real_clock());
    shell_ = std::make_unique<Shell>(*app_);
    app_->bind(*shell_);
  }
  void TearDown() override {
    // The shell's threads ask the main loop for the windows' state: it turns while they end.
    if (shell_ && ui_) {
      std::atomic<bool> stopped = false;
      std::jthread stopper([&] {
        shell_->stop();
        stopped = true;
      });
      spin([&] { return stopped.load(); }, kPatience);
    }
    // The windows go while the handlers that watch them still stand.
    if (ui_) {
      for (const WindowPtr& w : ui_->windows()) w->destroy();
      spin([] { return false; }, 200ms);
    }
    shell_.reset();
    app_.reset();
    ui_.reset();
    display_.reset();
  }
  // Turns the loop until `done` holds or the time is up.
  template <class P>
  bool spin(P done, std::chrono::milliseconds limit) {
    std::atomic<bool> ok = false;
    std::jthread watch([&](std::stop_token st) {
      auto end = std::chrono::steady_clock::now() + limit;
      while (!st.stop_requested() && std::chrono::steady_clock::now() < end) {
        if (done()) {
          ok = true;
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
      ui_->exit(0);
    });
    ui_->run();
    watch.join();
    return ok;
  }
  // Runs `work` on a thread of its own while the loop turns.
  template <class F>
  auto beside(F work, std::chrono::milliseconds limit = kPatience) {
    using R = decltype(work());
    std::optional<R> out;
    std::atomic<bool> done = false;
    std::jthread t([&] {
      out = work();
      done = true;
    });
    spin([&] { return done.load(); }, limit);
    t.join();
    return *out;
  }
  Settings with(void (*change)(Settings&)) {
    Settings s = app_->settings();
    change(s);
    app_->set(s);
    return s;
  }

  std::unique_ptr<lumra::testing::XDisplay> display_;
  std::unique_ptr<platform::webview::App> ui_;
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(Real, TheTrayMenuIsReadAndClickedOverTheBus) {
  // Set up: the models in place (any existing path does) and the notice taken.
  with([](Settings& s) {
    s.asr_model = s.llama_server = s.translation_model = LUMRA_WEB_DIR;
    s.notice_accepted = 4;
    s.adult_confirmed = true;
  });
  ASSERT_TRUE(shell_->tray());
  auto layout_now = [] {
    auto m = lumra::testing::tray_menu(::getpid());
    return m ? m->layout : std::string();
  };
  std::string layout = beside(layout_now);
  for (const char* label :
       {"Lumra", "Start listening", "Mode: Online meeting…", "Settings…", "Quit Lumra"}) {
    EXPECT_NE(layout.find(std::string("'label': <'") + label + "'>"), std::string::npos)
        << label << "\n"
        << layout;
  }
  EXPECT_TRUE(beside([] { return lumra::testing::click_tray_item(::getpid(), "Settings…"); }));
  EXPECT_TRUE(spin([&] { return ui_->get_window("settings") != nullptr; }, kPatience))
      << "the item's task opened the window";

  // The menu follows the state at the next refresh.
  app_->running = true;
  shell_->refresh();
  layout = beside(layout_now);
  EXPECT_NE(layout.find("'label': <'Stop listening'>"), std::string::npos) << layout;
}

TEST_F(Real, TheShowHideShortcutFromTheKeyboard) {
  shell_->shortcuts();
  ASSERT_TRUE(ui_->register_shortcut(
      os::shortcuts::keys(app_->settings(), os::shortcuts::Action::ShowHide)));
  EXPECT_TRUE(app_->called("sync shortcuts"));
  auto press = [] { return call({"xdotool", "key", "ctrl+shift+space"}); };
  beside(press);
  ASSERT_TRUE(spin(
      [&] {
        auto w = ui_->get_window("captions");
        return w && w->is_visible();
      },
      20s))
      << "the captions window came up";
  // A press while the last is still held is its key repeating: the next press is a new one
  // only once the program has seen the key let go.
  const std::string keys = os::shortcuts::keys(app_->settings(), os::shortcuts::Action::ShowHide);
  ASSERT_TRUE(spin([&] { return app_->called("speak to type " + keys + " up"); }, kPatience))
      << "the key was let go";
  beside(press);
  EXPECT_TRUE(spin([&] { return !ui_->get_window("captions")->is_visible(); }, kPatience))
      << "and went away again";
}

TEST_F(Real, TheBandLetsClicksThroughWithAnEmptyInputShape) {
  with([](Settings& s) { s.profile = "viewing"; });
  auto made = app_->open("captions");
  ASSERT_TRUE(made);
  WindowPtr band = *made;
  shell_->band_handle({{20, 10, 100, 40}});
  spin([] { return false; }, 500ms);
  unsigned long id = 0;
  ASSERT_TRUE(spin([&] { return (id = x_window("captions.html")) != 0; }, kPatience));
  Position at = band->inner_position();
  beside([&] {
    return call({"xdotool", "mousemove", std::to_string(at.x + 600), std::to_string(at.y + 30)});
  });
  EXPECT_TRUE(spin([&] { return input_rects(id) == 0; }, kPatience))
      << "away from the handles the band takes no clicks";
  EXPECT_EQ(beside([&] { return input_rects(id); }), 0);
  beside([&] {
    return call({"xdotool", "mousemove", std::to_string(at.x + 50), std::to_string(at.y + 30)});
  });
  EXPECT_TRUE(spin([&] { return input_rects(id) > 0; }, kPatience))
      << "over a handle the band catches the mouse again";
}

TEST_F(Real, FloatingWindowsAreKeptAboveAndGiveWay) {
  with([](Settings& s) { s.caption_on_top = true; });
  ASSERT_TRUE(app_->open("captions"));
  ASSERT_TRUE(spin([&] { return kept_above("captions.html"); }, kPatience)) << "created floating";
  ASSERT_TRUE(app_->open("settings"));
  EXPECT_TRUE(spin([&] { return !kept_above("captions.html"); }, kPatience))
      << "the settings window has the focus: the captions window gives way";
  EXPECT_TRUE(shell_->giving_way());
  // The window manager may take an activation late or not at all on a busy machine: the
  // user's click is asked again until the window is in front.
  bool above = false;
  for (int i = 0; i < 6 && !above; ++i) {
    beside([] { return call({"xdotool", "search", "--name", "captions.html", "windowactivate"}); });
    above = spin([&] { return kept_above("captions.html"); }, 20s);
  }
  EXPECT_TRUE(above) << "the captions window in front floats again";
  EXPECT_FALSE(shell_->giving_way());
}

}  // namespace
}  // namespace lumra::shell::test
