// The room window as a laptop in a meeting room shows it: the preview meeting's lines in
// the program's own room view.

#include <algorithm>

#include "e2e/program.hpp"

namespace lumra::e2e {
namespace {

// The room page's rows (id, translation without the badges after it) and its status line.
constexpr const char* kRoomView =
    "JSON.stringify({rows: Array.from(document.querySelectorAll('#flow .row[data-key]')).map((r) "
    "=> { const ko = r.querySelector('.ko'); if (!ko) return [r.getAttribute('data-id'), '']; "
    "const text = ko.cloneNode(true); text.querySelectorAll('.marks').forEach((m) => m.remove()); "
    "return [r.getAttribute('data-id'), text.textContent]; }), draft: "
    "!!document.querySelector('#flow .draft'), state: "
    "document.getElementById('state').textContent})";

TEST_F(Program, AnInPersonMeetingWithTheRoomViewShowsThePreviewMeetingInTheRoomWindow) {
  const fs::path settings = fs::path(std::getenv("XDG_CONFIG_HOME")) / "lumra/config.json";
  fs::create_directories(settings.parent_path());
  testing::write_file(
      settings,
      R"({"mode": "room", "room_view": true, "profile": "meeting", "ui_language": "en"})");
  start({"LUMRA_PREVIEW=1"});
  watcher_ = watch("app/room.html", kRoomView, "room.jsonl");

  Json d = Json::parse(
      testing::read_file(fs::path(LUMRA_SOURCE_DIR) / "apps/lumra/src/setup/preview_scripts.json"));
  std::vector<std::string> want;
  for (const auto& step : d["meeting"]) {
    const Json& e = step["event"];
    if (e.is_object() && e.value("kind", "") == "line") want.push_back(e.value("target", ""));
  }
  ASSERT_GE(want.size(), 6u);
  auto last = [&] {
    auto states = seen("room.jsonl");
    return states.empty() ? Json::object() : states.back();
  };
  ASSERT_TRUE(eventually([&] {
    Json v = last();
    return v.value("rows", Json::array()).size() >= want.size() || !lumra_.running();
  })) << log()
      << watcher_log();
  ASSERT_TRUE(lumra_.running()) << log();
  Json rows = last()["rows"];
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rows[i][1], want[i]) << i;
  bool drafted = false;
  for (const Json& v : seen("room.jsonl")) drafted = drafted || v.value("draft", false);
  EXPECT_TRUE(drafted) << "a draft showed before its line";
  EXPECT_TRUE(look("app/index.html", "1").is_null()) << "the captions window opened instead";
  quit();
}

// The meeting's clock after the status line, in seconds; -1 while it is not shown.
constexpr const char* kClock =
    "(() => { const c = document.getElementById('live-clock'); if (!c || c.hidden) return -1;"
    " const p = c.textContent.split(':').map(Number); return p.reduce((a, n) => a * 60 + n, 0); "
    "})()";

// A room window opened mid-meeting counts the meeting's clock from its first listening, as
// the captions window does: read after the captions window's, it never shows less.
TEST_F(Program, ARoomWindowOpenedMidMeetingShowsTheMeetingsClock) {
  start({"LUMRA_PREVIEW=1"});
  Json before;
  ASSERT_TRUE(eventually([&] {
    before = look("app/index.html", kClock);
    return (before.is_number() && before.get<int>() >= 20) || !lumra_.running();
  })) << log();
  ASSERT_TRUE(lumra_.running()) << log();
  ASSERT_TRUE(invoke("app/index.html", "open_window", "{label: 'room'}")) << log();
  Json room;
  ASSERT_TRUE(eventually([&] {
    room = look("app/room.html", kClock);
    return (room.is_number() && room.get<int>() >= 0) || !lumra_.running();
  })) << log();
  EXPECT_GE(room.get<int>(), before.get<int>()) << "the room window counts from its own opening";
  quit();
}

// The ids of the captions window's history rows and of the room window's rows, in order.
constexpr const char* kCaptionRows =
    "Array.from(document.querySelectorAll('#hist .r'), (r) => Number(r.id.slice(1)))";
constexpr const char* kRoomRows =
    "Array.from(document.querySelectorAll('#flow .row[data-key]'), (r) => "
    "Number(r.getAttribute('data-id')))";

// Every line of a meeting stays in sight through what a user changes mid-meeting: the
// switch from the captions window to the room window and back (each opened anew), and a
// new display language (the captions page loads again).
TEST_F(Program, AMeetingsLinesStayThroughAWindowSwitchBothWaysAndALanguageChange) {
  const fs::path settings = fs::path(std::getenv("XDG_CONFIG_HOME")) / "lumra/config.json";
  fs::create_directories(settings.parent_path());
  testing::write_file(
      settings,
      R"({"mode": "room", "room_view": false, "profile": "meeting", "ui_language": "en"})");
  start({"LUMRA_PREVIEW=1"});
  // Waits until the window holds at least `n` rows; answers them.
  auto rows = [&](const std::string& page, const char* expression, std::size_t n) {
    Json got = Json::array();
    EXPECT_TRUE(eventually([&] {
      got = look(page, expression);
      return (got.is_array() && got.size() >= n) || !lumra_.running();
    })) << page
        << " shows " << got.dump() << "\n"
        << log();
    return got.is_array() ? got : Json::array();
  };
  auto holds_all = [](const Json& shown, const Json& before) {
    for (const auto& id : before)
      if (std::find(shown.begin(), shown.end(), id) == shown.end()) return false;
    return std::is_sorted(shown.begin(), shown.end()) &&
           std::adjacent_find(shown.begin(), shown.end()) == shown.end();
  };
  // A change that closes the window it is asked from: asked once, after the look that
  // asks it has its answer.
  auto ask_closing = [&](const std::string& page, const std::string& patch) {
    return look(page,
                "!!window.__LUMRA__ && (setTimeout(() => window.__LUMRA__.invoke("
                "'save_settings', {patch: " +
                    patch + "}), 100), true)") == true;
  };
  Json captions = rows("app/index.html", kCaptionRows, 3);
  ASSERT_TRUE(lumra_.running()) << log();

  ASSERT_TRUE(ask_closing("app/index.html", "{room_view: true}")) << log();
  Json room = rows("app/room.html", kRoomRows, captions.size());
  EXPECT_TRUE(holds_all(room, captions))
      << "captions showed " << captions.dump() << ", the room window " << room.dump();

  ASSERT_TRUE(ask_closing("app/room.html", "{room_view: false}")) << log();
  captions = rows("app/index.html", kCaptionRows, room.size());
  EXPECT_TRUE(holds_all(captions, room))
      << "the room window showed " << room.dump() << ", captions " << captions.dump();

  ASSERT_TRUE(ask_closing("app/index.html", "{ui_language: 'ko'}")) << log();
  ASSERT_TRUE(eventually([&] {
    return look("app/index.html", "document.documentElement.lang") == "ko" || !lumra_.running();
  })) << log();
  Json again = rows("app/index.html", kCaptionRows, captions.size());
  EXPECT_TRUE(holds_all(again, captions))
      << "before the new language " << captions.dump() << ", after " << again.dump();
  quit("Lumra 끝내기");
}

}  // namespace
}  // namespace lumra::e2e
