// The neighbours' own rules: when preview mode is on, when the single-instance check is
// left out, and the shared state objects registered beside the application state.

#include "app/neighbours.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include "app/run.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::app {
namespace {

TEST(Neighbours, PreviewModeIsOnForAnyTextButZeroFalseAndBlank) {
  Parts n;
  struct Case {
    const char* value;
    bool on;
  };
  for (auto c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"false", false},
                 Case{"FALSE", false}, Case{" fAlSe ", false}, Case{" \t ", false}, Case{"1", true},
                 Case{"yes", true}, Case{"\xff", false}}) {
    testing::ScopedEnv v("LUMRA_PREVIEW", c.value);
    EXPECT_EQ(n.preview_enabled(), c.on) << (c.value ? c.value : "(absent)");
  }
  testing::ScopedEnv on("LUMRA_PREVIEW", "1");
  testing::ScopedEnv windows("LUMRA_PREVIEW_WINDOWS", "ended,settings");
  EXPECT_EQ(n.preview_windows(), (std::vector<std::string>{"ended", "settings"}));
  testing::ScopedEnv theme("LUMRA_PREVIEW_THEME", "dark");
  EXPECT_EQ(n.preview_theme(), platform::webview::Theme::Dark);
  testing::ScopedEnv off("LUMRA_PREVIEW", "0");
  EXPECT_TRUE(n.preview_windows().empty());
  EXPECT_EQ(n.preview_theme(), std::nullopt);
}

TEST(Neighbours, ANamedSettingsFileEvenEmptyOrPreviewLeavesTheSingleInstanceCheckOut) {
  const lumra::testing::TempDir runtime("lumra-rt");
  testing::ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().c_str());
  test::World w;
  System n;
  {
    testing::ScopedEnv named("LUMRA_CONFIG", "");
    EXPECT_EQ(n.single_instance(w.h, {"lumra"}), System::Instance::Alone);
  }
  {
    testing::ScopedEnv named("LUMRA_CONFIG", nullptr);
    testing::ScopedEnv preview("LUMRA_PREVIEW", "yes");
    EXPECT_EQ(n.single_instance(w.h, {"lumra"}), System::Instance::Alone);
  }
  EXPECT_TRUE(std::filesystem::is_empty(runtime.path())) << "nothing was claimed";
  testing::ScopedEnv named("LUMRA_CONFIG", nullptr);
  testing::ScopedEnv preview("LUMRA_PREVIEW", "0");
  EXPECT_EQ(n.single_instance(w.h, {"lumra"}), System::Instance::First);
  n.single_instance_end();
}

TEST(Neighbours, TheTrayOpensTheMainWindowAndQuits) {
  test::World w;
  Windows n;
  ASSERT_TRUE(n.tray(w.h));
  EXPECT_FALSE(n.tray(w.h)) << "one icon with the id lumra";
  w.app.activate_tray("lumra");
  w.app.drain();
  EXPECT_TRUE(w.app.get_window("start")) << "nothing runs: the click brings the start window";
  w.app.choose_menu("quit");
  EXPECT_EQ(w.app.exit_code(), 0);
}

TEST(Neighbours, TheSharedStateObjectsInTheirOrder) {
  States states;
  register_shared_states(states);
  EXPECT_EQ(states.names(),
            (std::vector<std::string>{"tray", "caption band", "caption sample", "recent modes",
                                      "turn reversal", "window shell", "window shell's application",
                                      "neighbours"}));
  EXPECT_FALSE(states.manage(std::make_shared<shell::Tray>(), "a second tray"))
      << "the first object of a type stays";
  EXPECT_THROW(states.get<AppState>(), std::logic_error);
}

}  // namespace
}  // namespace lumra::app
