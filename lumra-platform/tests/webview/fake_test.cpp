#include <gtest/gtest.h>

#include "lumra/testing/webview/fake.hpp"

namespace lumra::platform::webview {
namespace {

using nlohmann::json;

FakeApp::Options granting(std::vector<std::string> labels) {
  FakeApp::Options o;
  o.granted = std::move(labels);
  return o;
}
using Kind = WindowEvent::Kind;

WindowSpec spec(std::string label, double w = 620, double h = 520) {
  WindowSpec s;
  s.label = std::move(label);
  s.page = "index.html";
  s.width = w;
  s.height = h;
  return s;
}

TEST(FakeApp, WindowsByLabelOneEach) {
  FakeApp app;
  auto a = app.create_window(spec("captions"));
  ASSERT_TRUE(a);
  EXPECT_EQ(app.get_window("captions"), *a);
  EXPECT_EQ(app.get_window("Captions"), nullptr);
  auto again = app.create_window(spec("captions"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "a window labelled captions already exists");
  EXPECT_EQ((*a)->url(), "lumra://app/index.html");
  EXPECT_EQ(app.windows().size(), 1u);
}

TEST(FakeApp, MonitorsAtScaleOneAndTwo) {
  FakeApp app(granting({"captions"}));
  auto w = *app.create_window([] {
    auto s = spec("captions", 620, 520);
    s.centred = true;
    return s;
  }());
  // Centred in the primary screen's work area (1920 x 1048 from y 32).
  EXPECT_EQ(w->outer_size(), (Size{620, 520}));
  EXPECT_EQ(w->outer_position(), (Position{650, 296}));
  EXPECT_EQ(w->current_monitor()->name, "fake-1");

  std::vector<WindowEvent> seen;
  w->on_window_event([&](WindowEvent& e) { seen.push_back(e); });
  w->set_position({2400, 300});
  EXPECT_EQ(w->current_monitor()->name, "fake-2");
  EXPECT_EQ(w->scale_factor(), 2.0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, Kind::Moved);
  EXPECT_EQ(seen[1].kind, Kind::ScaleFactorChanged);
  EXPECT_EQ(seen[1].scale_factor, 2.0);

  // Pages speak logical pixels: on the scale-2 screen 300 x 200 are 600 x 400.
  auto r = app.invoke("captions", "plugin:window|set_size", {{"width", 300}, {"height", 200}});
  ASSERT_TRUE(r->settled && r->ok) << r->value;
  EXPECT_EQ(w->inner_size(), (Size{600, 400}));

  EXPECT_EQ(app.monitor_at({3000, 10})->scale_factor, 2.0);
  EXPECT_FALSE(app.cursor_position());
  app.set_cursor(Position{5, 6});
  EXPECT_EQ(app.cursor_position(), (Position{5, 6}));
}

TEST(FakeApp, CloseRequestsAndTheLastWindow) {
  FakeApp app;
  std::vector<std::optional<int>> exits;
  bool keep_running = true;
  app.on_exit_requested([&](ExitRequest& r) {
    exits.push_back(r.code);
    if (!r.code && keep_running) r.prevent_exit();
  });
  auto a = *app.create_window(spec("captions"));
  auto b = *app.create_window(spec("notes"));
  bool ask = true;
  std::vector<Kind> kinds;
  a->on_window_event([&](WindowEvent& e) {
    kinds.push_back(e.kind);
    if (e.kind == Kind::CloseRequested && ask) e.prevent_close();
  });

  app.user_close("captions");
  EXPECT_NE(app.get_window("captions"), nullptr);  // the page asks first
  ask = false;
  a->close();
  EXPECT_EQ(app.get_window("captions"), nullptr);
  EXPECT_TRUE(a->is_destroyed());
  EXPECT_EQ(kinds,
            (std::vector<Kind>{Kind::CloseRequested, Kind::CloseRequested, Kind::Destroyed}));
  EXPECT_TRUE(exits.empty());

  b->destroy();  // the last window: an exit request without a code, turned down
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_FALSE(exits[0]);
  EXPECT_FALSE(app.exit_code());

  auto c = *app.create_window(spec("start"));
  keep_running = false;
  c->destroy();
  EXPECT_EQ(app.exit_code(), 0);

  app.exit(5);  // a coded exit is never prevented
  EXPECT_EQ(exits.back(), 5);
  EXPECT_EQ(app.exit_code(), 5);
  EXPECT_EQ(app.run(), 5);
}

TEST(FakeApp, EventsToAllOrOne) {
  FakeApp app;
  ASSERT_TRUE(app.create_window(spec("captions")));
  ASSERT_TRUE(app.create_window(spec("notes")));
  app.emit("settings", {{"theme", "dark"}});
  app.emit_to("notes", "notes-now", nullptr);
  app.emit_to("gone", "notes-now", 1);
  EXPECT_EQ(app.events("captions"), (std::vector<FakeEvent>{{"settings", {{"theme", "dark"}}}}));
  EXPECT_EQ(app.events("notes"),
            (std::vector<FakeEvent>{{"settings", {{"theme", "dark"}}}, {"notes-now", nullptr}}));
  std::vector<std::string> themes;
  for (auto& w : app.windows()) {
    w->on_window_event([&, label = w->label()](WindowEvent& e) {
      if (e.kind == Kind::ThemeChanged)
        themes.push_back(label + (e.theme == Theme::Dark ? " dark" : " light"));
    });
  }
  app.change_theme(Theme::Dark);
  EXPECT_EQ(themes, (std::vector<std::string>{"captions dark", "notes dark"}));
  app.get_window("captions")->eval("document.documentElement.classList.add('top')");
  EXPECT_EQ(app.scripts("captions").back(), "document.documentElement.classList.add('top')");
}

TEST(FakeApp, CommandsAnswerLaterFromAnotherThread) {
  FakeApp app(granting({"captions"}));
  ASSERT_TRUE(app.create_window(spec("captions")));
  std::shared_ptr<Responder> held;
  app.set_command_handler([&](Call c) {
    if (c.name != "slow") return false;
    held = c.responder;
    return true;
  });
  auto r = app.invoke("captions", "slow");
  EXPECT_FALSE(r->settled);
  std::thread([&] { held->resolve("done"); }).join();
  EXPECT_TRUE(r->settled && r->ok);
  EXPECT_EQ(r->value, "done");
  held->reject("late");  // only the first answer counts
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(app.invoke("nobody", "slow")->value, "window nobody not found");
}

TEST(FakeApp, DialogsLinksTrayShortcutsClipboard) {
  FakeApp app(granting({"settings"}));
  ASSERT_TRUE(app.create_window(spec("settings")));
  app.queue_open_answer(std::vector<std::filesystem::path>{"/tmp/a.csv"});
  auto picked = app.invoke("settings", "plugin:dialog|open",
                           {{"title", "Glossary"},
                            {"filters", {{{"name", "Sheets"}, {"extensions", {"csv", "xlsx"}}}}}});
  EXPECT_EQ(picked->value, "/tmp/a.csv");
  EXPECT_EQ(app.dialogs().back().filters.at(0).extensions,
            (std::vector<std::string>{"csv", "xlsx"}));
  EXPECT_TRUE(app.invoke("settings", "plugin:dialog|save")->value.is_null());  // cancelled

  EXPECT_TRUE(app.invoke("settings", "plugin:opener|open_url", {{"url", "mailto:x@y.z"}})->ok);
  EXPECT_EQ(app.opened(), (std::vector<std::string>{"mailto:x@y.z"}));

  std::vector<std::string> chosen;
  app.on_menu_event([&](const std::string& id) { chosen.push_back(id); });
  auto tray = app.create_tray({.id = "lumra", .tooltip = "Lumra", .icon = {}, .menu = {}});
  ASSERT_TRUE(tray);
  EXPECT_FALSE(app.create_tray({.id = "lumra", .tooltip = "", .icon = {}, .menu = {}}));
  EXPECT_EQ(app.tray_by_id("lumra"), *tray);
  app.choose_menu("quit");
  EXPECT_EQ(chosen, (std::vector<std::string>{"quit"}));
  app.remove_tray("lumra");
  EXPECT_EQ(app.tray_by_id("lumra"), nullptr);

  std::vector<std::string> pressed;
  app.on_shortcut([&](const std::string& k, bool down) {
    if (down) pressed.push_back(k);
  });
  ASSERT_TRUE(app.register_shortcut("CommandOrControl+Shift+Space"));
  EXPECT_FALSE(app.register_shortcut("CommandOrControl+Shift+Space"));
  EXPECT_FALSE(app.register_shortcut("Shift+"));
  app.press_shortcut("CommandOrControl+Shift+Space");
  app.press_shortcut("Alt+KeyK");  // not registered: nothing
  app.unregister_all_shortcuts();
  app.press_shortcut("CommandOrControl+Shift+Space");
  EXPECT_EQ(pressed, (std::vector<std::string>{"CommandOrControl+Shift+Space"}));

  EXPECT_FALSE(app.read_clipboard());
  ASSERT_TRUE(app.write_clipboard("회의 메모"));
  EXPECT_EQ(*app.read_clipboard(), "회의 메모");
}

}  // namespace
}  // namespace lumra::platform::webview
