// The first run, the preview and a settings file that cannot be read.

#include "e2e/program.hpp"

namespace lumra::e2e {
namespace {

// The preview's scripted lines, in order: the meeting's, then the trouble's.
std::vector<Row> scripted_lines() {
  Json d = Json::parse(
      testing::read_file(fs::path(LUMRA_SOURCE_DIR) / "apps/lumra/src/setup/preview_scripts.json"));
  std::vector<Row> out;
  for (const char* part : {"meeting", "trouble"})
    for (const auto& step : d[part]) {
      const Json& e = step["event"];
      if (!e.is_object() || e.value("kind", "") != "line") continue;
      std::string id = "l" + std::to_string(e["id"]["n"].get<int>());
      std::string target = e.value("target", "");
      Row r{id, e.value("source", ""), target.empty() ? e.value("source", "") : target};
      // A line translated again replaces its row.
      auto same = std::find_if(out.begin(), out.end(), [&](const Row& o) { return o.id == id; });
      if (same != out.end())
        *same = r;
      else
        out.push_back(r);
    }
  return out;
}

TEST_F(Program, FirstRunOpensSetupAndCaptionsWithoutModelsPointToIt) {
  fs::path settings = fs::path(std::getenv("XDG_CONFIG_HOME")) / "lumra/config.json";
  ASSERT_FALSE(fs::exists(settings));
  start({"LUMRA_PREVIEW="});
  Json title;
  ASSERT_TRUE(eventually([&] {
    title = look("setup", "document.title");
    return title.is_string() || !lumra_.running();
  })) << log();
  ASSERT_TRUE(lumra_.running()) << log();
  // Named in the interface language once its page has drawn.
  EXPECT_TRUE(eventually(
      [&] { return testing::find_window("Get started with Lumra", lumra_.pid()).has_value(); },
      60s))
      << "the setup window is not on screen";
  // Its first step, with the notice to confirm and the way on.
  Json first;
  ASSERT_TRUE(eventually([&] {
    first = look("setup",
                 "[document.getElementById('welcome-title').textContent, "
                 "document.querySelectorAll('#step-welcome input[type=checkbox]').length, "
                 "document.getElementById('next').textContent]");
    return first.is_array() || !lumra_.running();
  })) << log();
  EXPECT_EQ(first, (Json{"Live captions and translation, on this computer", 1, "Next"}));
  EXPECT_TRUE(look("app/index.html", "1").is_null()) << "the captions opened before setup";

  // Opened as the setup window's own buttons open windows.
  ASSERT_TRUE(invoke("setup", "open_window", "{label: 'captions'}")) << log();
  watch_captions();
  ASSERT_TRUE(eventually([&] {
    return ever_showed("The models for captions aren't set up yet.") || !lumra_.running();
  })) << log()
      << watcher_log() << latest().dump();
  ASSERT_TRUE(eventually(
      [&] {
        auto buttons = latest().value("buttons", Json::array());
        return std::find(buttons.begin(), buttons.end(), "Set up") != buttons.end();
      },
      30s))
      << "no way to setup is offered: " << latest().dump();
  EXPECT_TRUE(rows().empty());
  quit();
}

TEST_F(Program, PreviewShowsTheMeetingInOrderWithItsTroubleAndQuitsFromTheTray) {
  start({"LUMRA_PREVIEW=1"});
  watch_captions();
  const std::vector<Row> want = scripted_lines();
  ASSERT_GE(want.size(), 8u);

  // The meeting's six finals with their translations, in order.
  ASSERT_TRUE(eventually([&] { return rows().size() >= 6 || !lumra_.running(); }))
      << log() << watcher_log();
  ASSERT_TRUE(lumra_.running()) << log();
  {
    auto shown = rows();
    shown.resize(6);
    EXPECT_EQ(shown, std::vector<Row>(want.begin(), want.begin() + 6));
  }

  ASSERT_NO_FATAL_FAILURE(expect_caption_painted());

  // The trouble that follows: a restart, a line shown as heard, translation back.
  ASSERT_TRUE(eventually([&] {
    return (rows().size() >= 8 && ever_showed("Translation works again")) || !lumra_.running();
  })) << log();
  {
    auto shown = rows();
    shown.resize(8);
    EXPECT_EQ(shown, std::vector<Row>(want.begin(), want.begin() + 8));
  }
  EXPECT_TRUE(ever_showed("Translation is restarting…"));
  quit();
}

TEST_F(Program, ASettingsFileThatCannotBeReadIsNeverLost) {
  fs::path settings = fs::path(std::getenv("XDG_CONFIG_HOME")) / "lumra/config.json";
  fs::create_directories(settings.parent_path());
  const std::string garbage = "{\"theme\": \"dark\", \x01\xff not json at all";
  testing::write_file(settings, garbage);
  start({"LUMRA_PREVIEW="});
  // Read as unreadable: setup again, with the bytes left where they were.
  ASSERT_TRUE(eventually([&] {
    return look("setup", "document.title").is_string() || !lumra_.running();
  })) << log();
  ASSERT_TRUE(lumra_.running()) << log();
  EXPECT_EQ(testing::read_file(settings), garbage);

  // A change saved from the page replaces the file and keeps its old bytes beside it.
  ASSERT_TRUE(invoke("setup", "save_settings", "{patch: {theme: 'light'}}")) << log();
  ASSERT_TRUE(eventually(
      [&] {
        return fs::exists(settings.string() + ".bak") &&
               Json::parse(testing::read_file(settings), nullptr, false).is_object();
      },
      30s))
      << log();
  EXPECT_EQ(testing::read_file(settings.string() + ".bak"), garbage);
  EXPECT_EQ(Json::parse(testing::read_file(settings)).value("theme", ""), "light");

  // Garbage written over it while the program runs: it keeps running and quits cleanly.
  testing::write_file(settings, garbage);
  EXPECT_TRUE(invoke("setup", "get_settings", "{}")) << log();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(lumra_.running()) << log();
  quit();
  std::string after = testing::read_file(settings);
  EXPECT_TRUE(after == garbage || Json::parse(after, nullptr, false).is_object())
      << "the settings file was damaged: " << after;
}

}  // namespace
}  // namespace lumra::e2e
