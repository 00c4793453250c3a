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
  // At 200 % a sentence taller than the stage scrolls there with its end in sight: its
  // start is a scroll away, not cut off above where no scroll reaches.
  (void)w.cut_at(2.0, 960, "document.getElementById('bar')");
  w.emit("my-speech", {{"kind", "line"},
                       {"id", 9},
                       {"source", "테스트가 하나 남아서 목요일에 다시 알려 드릴게요."},
                       {"target", "One test is left, so I'll update you on Thursday."},
                       {"lang", {{"source", "ko"}, {"target", "en"}}}});
  EXPECT_EQ(w.probe("new Promise((done) => { const s = document.getElementById('stage'); const"
                    " look = (n) => (s.lastElementChild.textContent.includes('Thursday') || !n) ?"
                    " done([s.scrollHeight > s.clientHeight, Math.round(s.scrollHeight -"
                    " s.clientHeight - s.scrollTop), s.scrollTop > 0]) : setTimeout(() =>"
                    " look(n - 1), 20); look(200); })"),
            json::parse("[true, 0, true]"));
  set_text_scale(1.0);
}

TEST(ToolWindows, SelectionTextFieldAndResultWholeAt200PercentText) {
  testing::XDisplay display;
  ToolWindow w(
      spec("selection", 460, 340),
      {{"get_settings", kSettings},
       {"selection_current", {{"id", 0}, {"text", ""}}},
       {"selection_run", {{"text", "검토를 금요일로 옮길 수 있을까요?"}, {"language", "ko"}}}},
      "selection_current");
  // A translation, one whose first line ends in a space where it breaks (that space hung
  // past the box), and the hint of a window opened with nothing selected.
  struct Case {
    const char* text;
    const char* translation;
    const char* shown;
  };
  int id = 0;
  for (auto [text, translation, shown] :
       {Case{"Can we move the review to Friday?", "검토를 금요일로 옮길 수 있을까요?", "금요일로"},
        Case{"can we move call to friday", "(preview) 금요일까지 출시 계획을 공유할게요.",
             "출시 계획"},
        Case{"", "", "Select text in any app"}}) {
    set_text_scale(1.0);
    w.answer("selection_run", {{"text", translation}, {"language", "ko"}});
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
  // The result stands in a box of its own down to the buttons: under a short one the
  // window stood empty.
  set_text_scale(1.0);
  ASSERT_TRUE(w.probe(zoomed_to(460)).is_number());
  EXPECT_EQ(w.probe("(() => { const r = document.getElementById('result'); return"
                    " [getComputedStyle(r).backgroundColor !== 'rgba(0, 0, 0, 0)',"
                    " Math.round(document.querySelector('.se-foot').getBoundingClientRect().top -"
                    " r.getBoundingClientRect().bottom) <= 8]; })()"),
            json::parse("[true, true]"));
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
