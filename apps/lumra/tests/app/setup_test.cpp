// The setup sequence's order and decisions, with recording neighbours, for a first run,
// a finished setup, preview mode, a named settings file and an unreadable one.

#include "app/setup.hpp"

#include <gtest/gtest.h>

#include "app/state.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "noted_features.hpp"
#include "support.hpp"

namespace lumra::app {
namespace {

namespace fs = std::filesystem;
using test::World;

// A private home for the settings, with nothing from the machine running the test.
class Home {
 public:
  Home()
      : config_("XDG_CONFIG_HOME", (dir_ / "config").c_str()),
        data_("XDG_DATA_HOME", (dir_ / "data").c_str()),
        runtime_("XDG_RUNTIME_DIR", nullptr),
        named_("LUMRA_CONFIG", nullptr),
        bus_("DBUS_SESSION_BUS_ADDRESS", nullptr),
        lang_("LANG", "en_US.UTF-8") {}
  fs::path settings_file() const { return dir_ / "config/lumra/config.json"; }
  fs::path data() const { return dir_ / "data/lumra"; }
  fs::path operator/(std::string_view p) const { return dir_ / p; }
  // A settings file with every model in place: first-run setup is done.
  void write_ready(const fs::path& file, const std::string& extra = "") {
    fs::create_directories(file.parent_path());
    for (const char* f : {"asr.onnx", "llama-server", "model.gguf"})
      testing::write_file(dir_ / f, "x");
    testing::write_file(file, R"({"asr_model": ")" + (dir_ / "asr.onnx").string() +
                                  R"(", "llama_server": ")" + (dir_ / "llama-server").string() +
                                  R"(", "translation_model": ")" + (dir_ / "model.gguf").string() +
                                  R"(", "caption_language": "same", "adult_confirmed": true,
                                  "notice_accepted": 4)" +
                                  extra + "}");
  }

 private:
  testing::TempDir dir_{"lumra-setup"};
  testing::ScopedEnv config_, data_, runtime_, named_, bus_, lang_;
};

// The neighbours noting the steps of the sequence (not the questions it asks on the way).
// A step is noted, then taken as the program takes it.
class Steps {
 public:
  explicit Steps(test::Recorder& r) : r_(r) {}

 protected:
  template <class F>
  auto step(const char* name, F&& then) {
    r_.add(name);
    return then();
  }
  test::Recorder& r_;
};

class NotedSystem final : public test::QuietSystem, Steps {
 public:
  using Steps::Steps;
  void migrate(Handle) override { r_.add("migrate"); }
  void crash_install(const Path& p, const std::string& v) override {
    r_.add("crash_install " + p.filename().string() + " " + v);
  }
  void policy_apply(Settings&) override { r_.add("policy_apply"); }
  bool prepares_by_default() override {
    r_.add("prepares_by_default");
    return true;
  }
  void set_mic_processing(bool on) override { r_.add(on ? "mic voice" : "mic plain"); }
  void set_live_activity(bool on) override {
    step("set_live_activity", [&] { return System::set_live_activity(on); });
  }
  void update_check_at_startup(Handle h) override {
    step("update_check_at_startup", [&] { return System::update_check_at_startup(h); });
  }
  void llama_register() override { r_.add("llama_register"); }
  bool watch_crashes(const Path& marker) override {
    r_.add("watch_crashes " + marker.parent_path().filename().string() + "/" +
           marker.filename().string());
    return marker_tells && fs::exists(marker);
  }
  void usage_install(const Path&, Handle) override { r_.add("usage_install"); }
  bool crash_begin(bool in_model) override {
    r_.add(in_model ? "crash_begin in-model" : "crash_begin");
    return true;  // a crash report is waiting
  }
  void crash_show(Handle h) override {
    step("crash_show", [&] { return System::crash_show(h); });
  }
  // The marker of a run that ended inside the model tells it, as the library's watch does.
  bool marker_tells = false;
};
class NotedWindows final : public test::QuietWindows, Steps {
 public:
  using Steps::Steps;
  void opened(Handle, const WindowPtr& win) override { r_.add("opened " + win->label()); }
  std::expected<void, Error> tray(Handle h) override {
    return step("tray", [&] { return Windows::tray(h); });
  }
  void menu_bar(Handle h) override {
    step("menu_bar", [&] { return Windows::menu_bar(h); });
  }
  void shortcuts(Handle h) override {
    step("shortcuts", [&] { return Windows::shortcuts(h); });
  }
};
class NotedParts final : public test::QuietParts, Steps {
 public:
  NotedParts(test::Recorder& r, std::shared_ptr<Host> host)
      : QuietParts(std::move(host)), Steps(r) {}
  features::Features make_features(Handle) override {
    return test::noted_features([this](const std::string& s) { r_.add(s); });
  }
  void dub_recover(Handle h) override {
    step("dub_recover", [&] { return Parts::dub_recover(h); });
  }
  void fetch_speaker_model(Handle h) override {
    step("fetch_speaker_model", [&] { return Parts::fetch_speaker_model(h); });
  }
  void prepare(Handle h) override {
    step("prepare", [&] { return Parts::prepare(h); });
  }
  void drive_run(Handle h) override {
    step("drive_run", [&] { return Parts::drive_run(h); });
  }
  bool preview_enabled() override { return preview; }
  std::vector<std::string> preview_windows() override { return windows; }
  bool preview = false;
  std::vector<std::string> windows;
};

struct Noted {
  std::shared_ptr<NotedSystem> system;
  std::shared_ptr<NotedParts> parts;
};

Noted record_steps(World& w) {
  Noted noted{std::make_shared<NotedSystem>(w.rec), std::make_shared<NotedParts>(w.rec, w.host)};
  w.use(noted.system);
  w.use(std::make_shared<NotedWindows>(w.rec));
  w.use(noted.parts);
  return noted;
}

TEST(Setup, AFirstRunOpensSetupAndLeavesTheSettingsFileUnwritten) {
  Home home;
  World w{World::Bare{}};
  record_steps(w);
  ASSERT_TRUE(setup(w.h));
  EXPECT_EQ(w.rec.calls(),
            (std::vector<std::string>{"migrate",
                                      "resume_begin lumra",
                                      "crash_install lumra 0.1.6",
                                      "policy_apply",
                                      "prepares_by_default",
                                      "my_voice_at_start",
                                      "mic plain",
                                      "set_live_activity",
                                      "opened setup",
                                      "tray",
                                      "menu_bar",
                                      "auto_listen_apply",
                                      "shortcuts",
                                      "dub_recover",
                                      "saved_notes_keep_expiring",
                                      "llama_register",
                                      "watch_crashes lumra/in-app-translation.running",
                                      "usage_install",
                                      "crash_begin",
                                      "warm_on_change",
                                      "warm_set_keep 600",
                                      "prepare",
                                      "drive_run"}));
  EXPECT_FALSE(fs::exists(home.settings_file()));
  EXPECT_TRUE(fs::is_directory(home.data())) << "the marker's folder is made";
  AppState& s = w.state();
  EXPECT_EQ(s.settings_file, home.settings_file());
  EXPECT_FALSE(s.unreadable());
  EXPECT_TRUE(setup_first_language(w.h));
  EXPECT_FALSE(setup_first_language(w.h));
  EXPECT_EQ(s.settings().prepare_at_open, true);
  EXPECT_TRUE(w.app.tray_by_id("lumra"));
}

TEST(Setup, WithSetupDoneTheStartWindowOpensAndTheModelsAreFetched) {
  Home home;
  home.write_ready(
      home.settings_file(),
      R"(, "mic_processing": "voice", "keep_warm_minutes": 61, "prepare_at_open": false)");
  World w{World::Bare{}};
  record_steps(w);
  ASSERT_TRUE(setup(w.h));
  EXPECT_EQ(w.rec.calls(),
            (std::vector<std::string>{"migrate",
                                      "resume_begin lumra",
                                      "crash_install lumra 0.1.6",
                                      "policy_apply",
                                      "my_voice_at_start",
                                      "mic voice",
                                      "set_live_activity",
                                      "opened start",
                                      "tray",
                                      "menu_bar",
                                      "auto_listen_apply",
                                      "shortcuts",
                                      "dub_recover",
                                      "saved_notes_keep_expiring",
                                      "fetch_speaker_model",
                                      "phone_recognizer_fetch",
                                      "llama_register",
                                      "watch_crashes lumra/in-app-translation.running",
                                      "usage_install",
                                      "crash_begin",
                                      "crash_show",
                                      "warm_on_change",
                                      "warm_set_keep 3600",
                                      "drive_run"}));
  EXPECT_FALSE(setup_first_language(w.h));
}

// A run killed mid-meeting leaves both a crash report and the meeting to resume: the start
// window's offer stays in sight, and the report's question comes once the offer is put
// aside, or at a later start when a meeting began instead.
TEST(Setup, TheCrashReportWaitsForTheOfferOfTheCutOffMeeting) {
  for (const bool dismissed : {true, false}) {
    SCOPED_TRACE(dismissed ? "dismissed" : "a meeting started");
    Home home;
    home.write_ready(home.settings_file());
    fs::create_directories(home.data());
    testing::write_file(home.data() / meeting::kMarkerName, R"({"mode": "online", "pid": 1})");
    World w{World::Bare{}};
    record_steps(w);
    ASSERT_TRUE(setup(w.h));
    auto shown = [&] {
      auto calls = w.rec.calls();
      return std::count(calls.begin(), calls.end(), "crash_show");
    };
    auto calls = w.rec.calls();
    ASSERT_NE(std::find(calls.begin(), calls.end(), "opened start"), calls.end());
    ASSERT_EQ(w.state().features.meetings->interrupted(), "online");
    EXPECT_EQ(shown(), 0) << "the report's question covers the offer";
    if (dismissed) {
      w.state().features.meetings->interrupted_dismiss();
      EXPECT_EQ(shown(), 1);
    } else {
      (void)w.state().features.meetings->resume_listening("online");
      w.state().features.meetings->interrupted_dismiss();
      EXPECT_EQ(shown(), 0);
    }
    w.state().features.meetings->interrupted_dismiss();
    EXPECT_EQ(shown(), dismissed ? 1 : 0) << "asked once";
  }
}

TEST(Setup, PreviewModeSkipsWhatALiveRunNeedsAndOpensThePreviewWindows) {
  Home home;
  World w{World::Bare{}};
  auto noted = record_steps(w);
  noted.parts->preview = true;
  noted.parts->windows = {"ended", "settings"};
  ASSERT_TRUE(setup(w.h));
  auto calls = w.rec.calls();
  std::vector<std::string> head(calls.begin(), calls.begin() + 14);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "migrate", "crash_install lumra 0.1.6", "policy_apply", "prepares_by_default",
                      "my_voice_at_start", "mic plain", "set_live_activity", "opened captions",
                      "ended_show_sample", "opened ended", "own_voice_watch settings",
                      "opened settings", "tray", "menu_bar"}));
  auto has = [&](const std::string& s) {
    return std::find(calls.begin(), calls.end(), s) != calls.end();
  };
  EXPECT_FALSE(has("auto_listen_apply"));
  EXPECT_FALSE(has("crash_show")) << "no crash report in preview mode";
  EXPECT_TRUE(has("fetch_speaker_model")) << "setup always counts as done";
}

TEST(Setup, ANamedSettingsFileKeepsLocalStateBesideItAndOpensTheSessionWindow) {
  Home home;
  struct Case {
    const char* profile;
    const char* first;
  };
  for (auto c : {Case{"meeting", "room"}, Case{"talk", "captions"}, Case{"viewing", "captions"}}) {
    const fs::path file = home / "elsewhere/my.json";
    home.write_ready(file, std::string(R"(, "mode": "room", "room_view": true, "auto_listen": true,
                                          "profile": ")") +
                               c.profile + "\"");
    testing::ScopedEnv named("LUMRA_CONFIG", file.c_str());
    World w{World::Bare{}};
    record_steps(w);
    ASSERT_TRUE(setup(w.h));
    auto calls = w.rec.calls();
    EXPECT_EQ(calls[1], "resume_begin elsewhere");
    EXPECT_EQ(calls[2], "crash_install elsewhere 0.1.6");
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("opened ") + c.first), calls.end())
        << c.profile;
    EXPECT_NE(
        std::find(calls.begin(), calls.end(), "watch_crashes elsewhere/in-app-translation.running"),
        calls.end());
    EXPECT_EQ(w.state().settings_file, file);
    EXPECT_TRUE(w.state().waits_for_speech.load()) << "a named file, read well, auto listening";
  }
}

TEST(Setup, AnUnreadableFileIsLeftAsItIsAndSetupOpens) {
  Home home;
  home.write_ready(home.settings_file(), ", oops");
  const std::string bytes = testing::read_file(home.settings_file());
  World w{World::Bare{}};
  record_steps(w);
  ASSERT_TRUE(setup(w.h));
  auto calls = w.rec.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "opened setup"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "fetch_speaker_model"), calls.end());
  EXPECT_TRUE(w.state().unreadable());
  auto marker = **w.state().unreadable_settings.lock();
  ASSERT_TRUE(marker);
  EXPECT_TRUE(marker->starts_with(home.settings_file().string())) << *marker;
  EXPECT_FALSE(setup_first_language(w.h)) << "a file was there";
  EXPECT_EQ(w.state().settings().asr_model, Settings{}.asr_model) << "the defaults are in use";
  EXPECT_EQ(testing::read_file(home.settings_file()), bytes);
}

TEST(Setup, AFailingFirstWindowOrTrayEndsTheStartWithItsText) {
  Home home;
  {
    World w{World::Bare{}};
    w.config.windows.erase(w.config.windows.begin() + 2);  // no "setup" entry
    auto r = setup(w.h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no window setup");
  }
  {
    World w{World::Bare{}};
    struct NoTray final : test::QuietWindows {
      std::expected<void, Error> tray(Handle) override {
        return std::unexpected(Error("no tray here"));
      }
    };
    w.use(std::make_shared<NoTray>());
    auto r = setup(w.h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no tray here");
  }
}

TEST(Setup, TheLastRunEndingInsideTheModelIsSaidOnceAndTold) {
  Home home;
  World w{World::Bare{}};
  record_steps(w).system->marker_tells = true;
  fs::create_directories(home.data());
  testing::write_file(home.data() / "in-app-translation.running", "");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setup(w.h));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "translation: the last run ended inside llama.cpp; the separate server translates\n");
  auto calls = w.rec.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "crash_begin in-model"), calls.end());
}

TEST(Setup, TheFirstWindowRuleAndTheKeepTime) {
  Settings room;
  room.mode = "room";
  room.room_view = false;
  EXPECT_EQ(first_window(false, true, true, room, true), "setup");
  EXPECT_EQ(first_window(true, false, false, room, true), "start");
  EXPECT_EQ(first_window(true, true, false, room, true), "room");
  EXPECT_EQ(first_window(true, false, true, room, false), "captions");
  room.room_view = true;
  EXPECT_EQ(first_window(true, false, true, room, false), "room");
  room.mode = "Room";
  EXPECT_EQ(first_window(true, false, true, room, false), "captions");
  for (auto [minutes, secs] :
       {std::pair{0u, 0}, {45u, 2700}, {60u, 3600}, {61u, 3600}, {1000u, 3600}}) {
    EXPECT_EQ(keep_time(minutes).count(), secs) << minutes;
  }
}

}  // namespace
}  // namespace lumra::app
