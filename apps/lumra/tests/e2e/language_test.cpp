// One interface language for the tray and the windows.

#include "e2e/program.hpp"

namespace lumra::e2e {
namespace {

TEST_F(Program, TheTrayAndTheWindowsSpeakOneLanguage) {
  // French is not offered: both take the next language the system names.
  start({"LUMRA_PREVIEW=1", "LANGUAGE=fr_FR:ja_JP", "LC_ALL=", "LC_MESSAGES=", "LANG=C.UTF-8"});
  ASSERT_TRUE(eventually([&] {
    return look("app/index.html", "document.documentElement.lang") == "ja" || !lumra_.running();
  })) << log()
      << look("app/index.html", "document.documentElement.lang");
  auto tray_has = [&](const std::string& label) {
    auto menu = testing::tray_menu(lumra_.pid());
    return menu && menu->layout.find("'" + label + "'") != std::string::npos;
  };
  EXPECT_TRUE(eventually([&] { return tray_has("Lumraを終了"); }, 60s))
      << (testing::tray_menu(lumra_.pid()) ? testing::tray_menu(lumra_.pid())->layout : "no tray");

  // The setting decides for both alike.
  ASSERT_TRUE(invoke("app/index.html", "save_settings", "{patch: {ui_language: 'es'}}")) << log();
  EXPECT_TRUE(eventually([&] {
    return look("app/index.html", "document.documentElement.lang") == "es" &&
           tray_has("Salir de Lumra");
  })) << log();
  ASSERT_TRUE(
      eventually([&] { return testing::click_tray_item(lumra_.pid(), "Salir de Lumra"); }, 60s));
  auto code = lumra_.wait_for(90s);
  ASSERT_TRUE(code) << log();
  EXPECT_EQ(*code, 0) << log();
}

}  // namespace
}  // namespace lumra::e2e
