// Theme and look: which theme windows take, the captions window's look, the system
// theme for pages, and the look report's lines on standard error.

#include "app/theme.hpp"

#include <gtest/gtest.h>

#include "app/windows.hpp"
#include "lumra/testing/env.hpp"
#include "support.hpp"

namespace lumra::app {
namespace {

using platform::webview::Theme;
using test::World;

// Preview mode forcing a theme, or none.
class ForcedTheme final : public test::QuietParts {
 public:
  ForcedTheme(std::shared_ptr<Host> host, std::optional<Theme> forced)
      : QuietParts(std::move(host)), forced_(forced) {}
  std::optional<Theme> preview_theme() override { return forced_; }

 private:
  std::optional<Theme> forced_;
};

TEST(Theme, WindowThemeFollowsTheSettingExactlyUnlessPreviewForcesOne) {
  struct Case {
    const char* setting;
    std::optional<Theme> forced, want;
  };
  for (const Case& c : {Case{"light", {}, Theme::Light}, Case{"dark", {}, Theme::Dark},
                        Case{"system", {}, {}}, Case{"System", {}, {}}, Case{"", {}, {}},
                        Case{"Dark", {}, {}}, Case{"light", Theme::Dark, Theme::Dark}}) {
    Settings s;
    s.theme = c.setting;
    World w(s);
    w.use(std::make_shared<ForcedTheme>(w.host, c.forced));
    EXPECT_EQ(window_theme(w.h), c.want) << c.setting;
  }
}

TEST(Theme, GlassAndContentProtectionRules) {
  struct Case {
    const char* effect;
    double bg;
    bool glass;
  };
  for (auto c :
       {Case{"auto", 0.9, true}, Case{"glass", 0.15, true}, Case{"auto", 0.1, false},
        Case{"solid", 0.9, false}, Case{"Solid", 0.9, true}, Case{"glass", 0.1499, false}}) {
    Settings s;
    s.window_effect = c.effect;
    s.caption_bg = c.bg;
    EXPECT_EQ(glass_on(s), c.glass) << c.effect << " " << c.bg;
  }
  Settings s;
  s.hide_from_screen_capture = false;
  EXPECT_FALSE(content_protected_by(s));
  for (auto set :
       {+[](Settings& x) { x.hide_from_screen_capture = true; },
        +[](Settings& x) { x.profile = "viewing"; }, +[](Settings& x) { x.screen_terms = true; },
        +[](Settings& x) { x.slide_translation = true; }}) {
    Settings t = s;
    set(t);
    EXPECT_TRUE(content_protected_by(t));
  }
}

TEST(Theme, TheCaptionsLook) {
  struct Case {
    const char* effect;
    double bg;
    std::vector<std::string> calls;
    const char* script;
  };
  const char* solid = "document.documentElement.classList.toggle('solid', true)";
  const char* clear = "document.documentElement.classList.toggle('solid', false)";
  for (const Case& c :
       {Case{"solid", 0.9, {"effects none"}, solid}, Case{"auto", 0.1, {"effects none"}, clear},
        Case{"glass", 0.15, {"effects 13", "glass"}, clear}}) {
    Settings s;
    s.window_effect = c.effect;
    s.caption_bg = c.bg;
    s.hide_from_screen_capture = false;
    s.profile = "viewing";
    World w(s);
    auto win = create_on(w.h, "captions", false, std::nullopt);
    ASSERT_TRUE(win);
    struct Noted final : test::QuietWindows {
      explicit Noted(test::Recorder& r) : r(r) {}
      void set_effects(const WindowPtr&, const std::vector<Effect>& fx) override {
        r.add(fx.empty() ? "effects none" : "effects " + std::to_string(fx[0].material));
      }
      void glass_apply(const WindowPtr&, const Settings&) override { r.add("glass"); }
      test::Recorder& r;
    };
    w.use(std::make_shared<Noted>(w.rec));
    (*win)->set_content_protected(false);
    apply_look(w.h, *win, s);
    EXPECT_EQ(w.rec.calls(), c.calls) << c.effect;
    EXPECT_EQ(w.app.scripts("captions").back(), c.script);
    EXPECT_TRUE(w.app.state_of("captions")->content_protected) << "viewing hides the window";
  }
}

TEST(Theme, TheSystemThemeReachesEveryPageOrNothingIsSent) {
  World w;
  ASSERT_TRUE(create_on(w.h, "start", true, std::nullopt));
  ASSERT_TRUE(create_on(w.h, "saved", true, std::nullopt));
  w.use(std::make_shared<Windows>());
  w.app.set_system_theme(Theme::Dark);
  emit_system_theme(w.h);
  for (const char* label : {"start", "saved"}) {
    auto e = w.app.events(label);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].event, "system-theme");
    EXPECT_EQ(e[0].payload, (base::Json{{"theme", "dark"}}));
  }
  w.app.set_system_theme(std::nullopt);
  emit_system_theme(w.h);
  EXPECT_EQ(w.app.events("start").size(), 1u);

  // The desktop switching reaches every window once per window.
  w.app.set_system_theme(Theme::Light);
  w.app.change_theme(Theme::Light);
  EXPECT_EQ(w.app.events("start").size(), 3u);
  EXPECT_EQ(w.app.events("start").back().payload, (base::Json{{"theme", "light"}}));
}

struct Report {
  const char* label;
  const char* theme;
};

// The lines the look reports write, with the neighbours' record of reports fresh.
std::string report_lines(World& w, const std::vector<Report>& reports) {
  for (const char* l : {"captions", "settings", "start"})
    windows_of(w.h)->appearance_closed(w.h, l);
  ::testing::internal::CaptureStderr();
  for (const Report& r : reports) theme_shown(w.h, r.label, r.theme);
  return ::testing::internal::GetCapturedStderr();
}

TEST(Theme, LookReportsWriteTheWindowsThatDisagree) {
  testing::ScopedEnv quiet("LUMRA_THEME_LOG", nullptr);
  {
    Settings s;
    s.theme = "dark";
    World w(s);
    EXPECT_EQ(report_lines(w, {{"captions", "dark"}, {"settings", "light"}}),
              "theme: windows disagree, expected dark: settings=light\n");
    EXPECT_EQ(report_lines(w, {{"captions", "Dark"}}),
              "theme: windows disagree, expected dark: captions=Dark\n");
  }
  {
    World w;  // follows the system, which cannot be asked
    struct Unasked final : Windows {
      std::optional<std::string> appearance_system(Handle) override { return std::nullopt; }
    };
    w.use(std::make_shared<Unasked>());
    EXPECT_EQ(report_lines(w, {{"captions", "dark"}, {"settings", "light"}}),
              "theme: windows disagree, expected one theme: captions=dark, settings=light\n");
    EXPECT_EQ(report_lines(w, {{"captions", "dark"}, {"settings", "dark"}}), "");
    testing::ScopedEnv log("LUMRA_THEME_LOG", "");
    EXPECT_EQ(report_lines(w, {{"captions", "dark"}}),
              "theme: captions shows dark, every window agrees\n");
  }
  {
    Settings s;
    s.theme = "dark";
    World w(s);
    w.use(std::make_shared<ForcedTheme>(w.host, Theme::Light));
    EXPECT_EQ(report_lines(w, {{"start", "dark"}}),
              "theme: windows disagree, expected light: start=dark\n");
  }
}

TEST(Theme, AReportOfAClosedWindowIsForgotten) {
  Settings s;
  s.theme = "dark";
  World w(s);
  ASSERT_TRUE(create_on(w.h, "settings", true, std::nullopt));
  EXPECT_EQ(report_lines(w, {{"settings", "light"}}),
            "theme: windows disagree, expected dark: settings=light\n");
  w.app.user_close("settings");  // the window-event handler forgets its report
  ::testing::internal::CaptureStderr();
  theme_shown(w.h, "captions", "dark");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Theme, PageTextReachesTheLineWithoutControlCharacters) {
  Settings s;
  s.theme = "dark";
  World w(s);
  std::string line = report_lines(w, {{"captions", "li\x1b[2Jght\n\rfake line\x07\x7f"}});
  EXPECT_EQ(line, "theme: windows disagree, expected dark: captions=li[2Jghtfake line\n");
  EXPECT_EQ(printable("caf\xc3\xa9 \xff\xc2\x85x"), "caf\xc3\xa9 \xef\xbf\xbdx");
  std::string big(100'000, 'a');
  big[5000] = '\n';
  EXPECT_EQ(printable(big).size(), 99'999u);
}

}  // namespace
}  // namespace lumra::app
