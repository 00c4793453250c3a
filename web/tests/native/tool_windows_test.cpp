// The speak window and the selection tool in the real web view at their own sizes, at
// 100 % and 200 % system text: what they show is whole, in view or a scroll away, and
// what they hide takes no room.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumra/testing/xvfb.hpp"
#include "tool_window.hpp"

namespace lumra::web {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What of a box that scrolls by itself does not show: the lines it hides from its own
// height, or its being taller than the window.
std::string hidden_in(const std::string& id) {
  return fmt::format(
      "(() => {{ const e = document.getElementById('{}'); const r = e.getBoundingClientRect();"
      " return {{hidden: Math.max(0, e.scrollHeight - e.clientHeight - 1), over: r.height >"
      " innerHeight + 1}}; }})()",
      id);
}

const json kSettings = {{"settings", {{"ui_language", "en"}, {"theme", "dark"}}}};

wv::WindowSpec spec(const std::string& label, int width, int height) {
  return window_spec(label, width, height);
}

TEST(ToolWindows, SpeakBarHintAndNewestLineWholeAt200PercentTextWhatItHidesTakesNoRoom) {
  testing::XDisplay display;
  wv::WindowSpec s = spec("speak", 960, 460);
  s.decorations = true;
  s.init_scripts = {"window.LUMRA_NATIVE_FRAME = true;"};
  ToolWindow w(s, {{"get_settings", kSettings}}, "my_speech_start");
  // The model button and the camera strip are hidden until they have something to say.
  EXPECT_EQ(w.probe("['get-model', 'cam'].filter((id) =>"
                    " document.getElementById(id).getClientRects().length)"),
            json::array());
  for (double scale : {1.0, 2.0}) {
    EXPECT_EQ(w.cut_at(scale, 960, "document.getElementById('bar')"), json::array())
        << "the bar at " << scale;
    EXPECT_EQ(w.cut_at(scale, 960, "document.querySelector('#stage .s-empty')"), json::array())
        << "the hint at " << scale;
  }
  set_text_scale(1.0);
  for (const char* theme : {"dark", "light"}) {
    EXPECT_EQ(w.low_contrast("document.body", theme), json::array()) << theme;
  }
  w.emit("my-speech", {{"kind", "state"}, {"state", "listening"}, {"device", "USB microphone"}});
  for (int i = 0; i < 6; ++i) {
    w.emit("my-speech", {{"kind", "line"},
                         {"id", i},
                         {"source", fmt::format("{}시에 봬요.", i)},
                         {"target", fmt::format("See you at {}.", i)},
                         {"lang", {{"source", "ko"}, {"target", "en"}}}});
  }
  ASSERT_EQ(w.probe("document.querySelectorAll('#stage .s-line').length"), 4);
  // Older lines leave the stage at its top; the newest one stays whole.
  for (double scale : {1.0, 2.0}) {
    EXPECT_EQ(w.cut_at(scale, 960, "document.querySelector('#stage .s-line:last-child')"),
              json::array())
        << "the newest line at " << scale;
    EXPECT_EQ(w.cut_at(scale, 960, "document.getElementById('bar')"), json::array())
        << "the bar with lines at " << scale;
  }
}

TEST(ToolWindows, SelectionTextFieldAndResultWholeAt200PercentText) {
  testing::XDisplay display;
  ToolWindow w(
      spec("selection", 460, 340),
      {{"get_settings", kSettings},
       {"selection_current", {{"id", 0}, {"text", ""}}},
       {"selection_run", {{"text", "검토를 금요일로 옮길 수 있을까요?"}, {"language", "ko"}}}},
      "selection_current");
  // A translation, and the hint of a window opened with nothing selected.
  int id = 0;
  for (auto [text, shown] : {std::pair{"Can we move the review to Friday?", "금요일로"},
                             std::pair{"", "Select text in any app"}}) {
    set_text_scale(1.0);
    w.answer("selection_current", {{"id", ++id}, {"text", text}, {"replace", true}});
    w.emit("selection", json::object());
    ASSERT_EQ(w.probe(fmt::format("new Promise((done) => {{ const look = () =>"
                                  " document.getElementById('result').textContent.includes({})"
                                  " ? done(true) : setTimeout(look, 20); look(); }})",
                                  json(shown).dump())),
              true)
        << shown;
    for (double scale : {1.0, 2.0}) {
      for (const char* box : {"source", "result"}) {
        EXPECT_EQ(w.cut_at(scale, 460, fmt::format("document.getElementById('{}')", box)),
                  json::array())
            << box << " showing " << shown << " at " << scale;
        EXPECT_EQ(w.probe(hidden_in(box)), json({{"hidden", 0}, {"over", false}}))
            << box << " showing " << shown << " at " << scale;
      }
      EXPECT_EQ(w.cut_at(scale, 460, "document.querySelector('.se-foot')"), json::array())
          << "the buttons at " << scale;
    }
  }
}

// The tool's own controls, the two Tone buttons among them, stand out in both looks; its
// texts lie side by side, never over each other, at either text size.
TEST(ToolWindows, SelectionControlsReadableInBothLooksAndApartAt200PercentText) {
  testing::XDisplay display;
  ToolWindow w(
      spec("selection", 460, 340),
      {{"get_settings", kSettings},
       {"selection_current", {{"id", 1}, {"text", "Can we move the review?"}, {"replace", true}}},
       {"selection_run", {{"text", "검토를 옮길 수 있을까요?"}, {"language", "ko"}}}},
      "selection_current");
  ASSERT_EQ(w.probe("new Promise((done) => { const look = () =>"
                    " document.getElementById('result').textContent.includes('검토')"
                    " ? done(true) : setTimeout(look, 20); look(); })"),
            true);
  for (const char* theme : {"dark", "light"}) {
    EXPECT_EQ(w.low_contrast("document.body", theme), json::array()) << theme;
    EXPECT_EQ(w.low_contrast("document.getElementById('tone-row')", theme), json::array()) << theme;
  }
  for (double scale : {1.0, 2.0}) {
    EXPECT_EQ(w.cut_at(scale, 460, "document.getElementById('tone-row')"), json::array())
        << "the tone row at " << scale;
    EXPECT_EQ(w.cut_at(scale, 460, "document.querySelector('.se-foot')"), json::array())
        << "the buttons at " << scale;
    EXPECT_EQ(w.overlaps("document.body"), json::array()) << scale;
  }
}

}  // namespace
}  // namespace lumra::web
