// The start, notes, rehearsal and speak-to-type windows in the real web view at their own
// sizes, at 100 % and 200 % system text: what they show is whole (in view or a scroll
// away), no two texts lie over each other, no window has an empty band, and every control
// stands out from what it stands on in the light and the dark look.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumra/testing/xvfb.hpp"
#include "tool_window.hpp"

namespace lumra::web {
namespace {

using nlohmann::json;

json settings_answer(const std::string& language, json extra = json::object()) {
  json s = {{"ui_language", language},    {"theme", "dark"},         {"profile", "meeting"},
            {"mode", "online"},           {"meeting_pair", "en-ko"}, {"other_language", "auto"},
            {"term_packs", {"business"}}, {"glossary", ""}};
  s.update(extra);
  auto pair = [](const char* source, const char* target) {
    return json{{"id", std::string(source) + "-" + target}, {"source", source}, {"target", target}};
  };
  return {{"settings", s},
          {"meeting_pairs", {pair("en", "ko"), pair("ko", "en"), pair("es", "en")}},
          {"mobile", false},
          {"platform", "linux"},
          {"listening", false}};
}

// Whole, apart and readable: the checks every window here passes at both text sizes.
void expect_usable(ToolWindow& w, int width, const std::string& what,
                   const std::vector<std::string>& parts) {
  for (double scale : {1.0, 2.0}) {
    for (const auto& part : parts) {
      EXPECT_EQ(w.cut_at(scale, width, part), json::array())
          << what << ": " << part << " at " << scale;
    }
    EXPECT_EQ(w.overlaps("document.body"), json::array()) << what << " at " << scale;
  }
  set_text_scale(1.0);
  for (const char* theme : {"dark", "light"}) {
    EXPECT_EQ(w.low_contrast("document.body", theme), json::array()) << what << " " << theme;
  }
}

TEST(Windows, StartWindowCardsWholeAndApartAt200PercentTextInEnglishAndKorean) {
  testing::XDisplay display;
  for (const char* language : {"en", "ko"}) {
    wv::WindowSpec s = window_spec("start", 560, 760);
    s.decorations = true;
    s.init_scripts = {"window.LUMRA_NATIVE_FRAME = true;"};
    ToolWindow w(s, {{"get_settings", settings_answer(language)}},
                 "window.StartPage && StartPage.loaded && document.querySelector('.mode-row')");
    std::vector<std::string> parts;
    for (int i = 0; i < 4; ++i) {
      parts.push_back(fmt::format("document.querySelectorAll('.mode-row')[{}]", i));
    }
    parts.push_back("document.querySelector('.start-btn')");
    parts.push_back("document.querySelector('.start-head')");
    expect_usable(w, 560, std::string("start ") + language, parts);
  }
}

TEST(Windows, NotesWindowSavingChoicesOnLinesOfTheirOwnAndTheLastLineWholeAt200PercentText) {
  testing::XDisplay display;
  wv::WindowSpec s = window_spec("notes", 340, 460, "notes-window.html");
  ToolWindow w(s,
               {{"get_settings", settings_answer("en")},
                {"notes_saving_status",
                 {{"on", false},
                  {"dir", "/home/someone/Documents/Lumra notes"},
                  {"bilingual_language", "ko"}}}},
               "window.NotesWindowPage && NotesWindowPage.loaded");
  // Asked to save: the card with its two choices, its hints and its buttons.
  ASSERT_EQ(w.probe("(() => { const t = document.querySelector('#saving .ask-save');"
                    " t.checked = true; t.dispatchEvent(new Event('change', {bubbles: true}));"
                    " return !!document.querySelector('#saving .save-card'); })()"),
            true);
  ASSERT_EQ(w.probe("document.querySelector('#saving .save-card').children.length"), 7);
  // The card is taller than the window at twice the text: each of its parts shows whole
  // a scroll away.
  std::vector<std::string> parts = {"document.getElementById('status')",
                                    "document.getElementById('body')"};
  for (int i = 0; i < 7; ++i) {
    parts.push_back(fmt::format("document.querySelector('#saving .save-card').children[{}]", i));
  }
  expect_usable(w, 340, "notes", parts);
}

// Docked where there is little room the window is 200 px tall: at twice the text the room
// above its title stood empty over more than a tenth of it.
TEST(Windows, NotesWindowDockedShortKeepsItsTitleNearItsTopAt200PercentText) {
  testing::XDisplay display;
  ToolWindow w(window_spec("notes", 340, 200, "notes-window.html"),
               {{"get_settings", settings_answer("ko")}},
               "window.NotesWindowPage && NotesWindowPage.loaded");
  ASSERT_EQ(w.cut_at(2.0, 340, "document.querySelector('.nw-head')"), json::array());
  EXPECT_LT(w.probe("(() => { const r = document.createRange(); r.selectNodeContents("
                    "document.querySelector('.nw-head h1')); return r.getBoundingClientRect().top"
                    " / innerHeight; })()")
                .get<double>(),
            0.1);
  set_text_scale(1.0);
}

// A page expression: how far `box`'s bottom stands from the window's, once the window
// stopped changing its size (or after four seconds).
std::string gap_under(const std::string& box) {
  return "new Promise((done) => { let n = 0, last = -1; const look = () => { const gap = "
         "innerHeight -"
         " (" +
         box +
         ").getBoundingClientRect().bottom; (Math.abs(gap) <= 1 || (gap === last &&"
         " ++n > 20) || n > 200) ? done(Math.round(gap)) : (last = gap, setTimeout(look, 20)); };"
         " look(); })";
}

TEST(Windows, RehearsalWindowOnTheKitWithItsControlsInReachAt200PercentText) {
  testing::XDisplay display;
  wv::WindowSpec s = window_spec("rehearsal", 760, 800);
  s.decorations = true;
  s.init_scripts = {"window.LUMRA_NATIVE_FRAME = true;"};
  ToolWindow w(s,
               {{"get_settings", settings_answer("ko")},
                {"rehearsal_start",
                 {{"id", 1},
                  {"generation", 1},
                  {"questions", {"예산 검토를 왜 미뤄야 하나요?", "Q2", "Q3"}},
                  {"answers", json::array()},
                  {"feedback", json::array()},
                  {"remaining", 300}}}},
               "window.RehearsalPage && RehearsalPage.loaded");
  // The practice language list speaks the interface's language.
  EXPECT_EQ(w.probe("document.getElementById('language').options[0].textContent"),
            "영어 (English)");
  expect_usable(w, 760, "rehearsal setup",
                {"document.getElementById('scenario')", "document.getElementById('language')",
                 "document.getElementById('start')", "document.getElementById('close')"});
  // The meeting's description takes the height the window gives: the form left half of
  // the window empty under it.
  set_text_scale(1.0);
  ASSERT_TRUE(w.probe(zoomed_to(760)).is_number());
  EXPECT_LE(w.probe(gap_under("document.querySelector('.r-actions')")).get<int>(), 24);
  ASSERT_EQ(w.probe("new Promise((done) => { document.getElementById('scenario').value = 'Budget';"
                    " document.getElementById('start').click(); const look = () =>"
                    " !document.getElementById('practice').hidden ? done(true) :"
                    " setTimeout(look, 20); look(); })"),
            true);
  expect_usable(w, 760, "rehearsal practice",
                {"document.getElementById('question')", "document.getElementById('answer')",
                 "document.getElementById('send')", "document.getElementById('stop')"});
}

// The card is all the window holds: where nothing shows through a window, the rest of a
// taller one would be a black band above it.
TEST(Windows, SpeakToTypeWindowIsAsTallAsItsCardAtEitherTextSize) {
  testing::XDisplay display;
  wv::WindowSpec s = window_spec("typing", 600, 150);
  s.transparent = true;
  s.decorations = false;
  // As the program makes it: the user cannot resize it, its page does.
  s.resizable = false;
  ToolWindow w(s,
               {{"get_settings", settings_answer("en")},
                {"speak_to_type_view", {{"phase", "failed"}, {"code", "korean-missing"}}}},
               "window.TypingPage && TypingPage.loaded");
  const std::string band =
      "new Promise((done) => { let n = 0; const look = () => { const c ="
      " document.getElementById('card').getBoundingClientRect(); const gap = innerHeight -"
      " c.height; (Math.abs(gap) <= 1 || ++n > 200) ? done(Math.round(gap)) :"
      " setTimeout(look, 20); }; look(); })";
  EXPECT_EQ(w.probe(band), 0);
  EXPECT_EQ(w.probe("document.getElementById('status').textContent"),
            "Speak to type turns spoken Korean into English, and the Korean speech model it "
            "needs isn't installed yet.");
  for (double scale : {1.0, 2.0}) {
    EXPECT_EQ(w.cut_at(scale, 600, "document.getElementById('card')"), json::array()) << scale;
    EXPECT_EQ(w.probe(band), 0) << "the band at " << scale;
  }
  set_text_scale(1.0);
  w.emit("speak-to-type",
         {{"phase", "preview"}, {"text", "Can we move it to Friday?"}, {"tone", "polite"}});
  EXPECT_EQ(w.probe(band), 0) << "with the preview's buttons";
  for (const char* theme : {"dark", "light"}) {
    EXPECT_EQ(w.low_contrast("document.body", theme), json::array()) << theme;
  }
}

// The end card's window is as tall as the card: a taller one stood half empty.
TEST(Windows, EndCardWindowIsAsTallAsItsCardAtEitherTextSize) {
  testing::XDisplay display;
  const json card = {{"started", 1767603600000},
                     {"ended", 1767607200000},
                     {"saved", false},
                     {"notes",
                      {{"summary", {{"text", "Revenue grew 12% in the third quarter."}}},
                       {"topics", json::array()},
                       {"decisions", {{{"text", "Share the release plan by Friday"}}}},
                       {"actions", {{{"task", "Send the plan"}, {"owner", "Nuela"}}}}}},
                     {"no_notes", nullptr},
                     {"marks", json::array()},
                     {"translation", nullptr},
                     {"made", {{"app", "Lumra 0.1.6"}, {"server", false}}},
                     {"ask", true},
                     {"ask_minutes", 5}};
  ToolWindow w(window_spec("ended", 560, 680),
               {{"get_settings", settings_answer("en")}, {"ended_card", card}},
               "window.EndedPage && EndedPage.loaded && document.querySelector('.e-bar')");
  EXPECT_EQ(w.probe(gap_under("document.body")), 0);
  EXPECT_LT(w.probe("innerHeight").get<double>(), 680);
  // At twice the text the card may be taller than the screen: then it scrolls, and
  // still nothing stands empty under it.
  for (double scale : {1.0, 2.0}) {
    for (const char* part :
         {"document.querySelector('.e-bar')", "document.getElementById('ask-hint')"}) {
      EXPECT_EQ(w.cut_at(scale, 560, part), json::array()) << part << " at " << scale;
    }
    EXPECT_LE(w.probe(gap_under("document.body")).get<int>(), 0) << "the gap at " << scale;
  }
  set_text_scale(1.0);
}

// With nothing saved the detail pane holds its words in a panel as large as itself.
TEST(Windows, SavedMeetingsWithNothingSavedFillTheDetailPane) {
  testing::XDisplay display;
  ToolWindow w(
      window_spec("saved", 1000, 700),
      {{"get_settings", settings_answer("en")},
       {"saved_notes_list",
        {{"dir", "/notes"},
         {"meetings", json::array()},
         {"keep", {{"days", nullptr}, {"policy_days", nullptr}, {"expired", nullptr}}}}}},
      "window.SavedPage && SavedPage.loaded && document.querySelector('.s-blank .s-steps')");
  const json r = w.probe(
      "(() => { const m = document.getElementById('main').getBoundingClientRect();"
      " const b = document.querySelector('.s-blank').getBoundingClientRect();"
      " return {width: b.width / m.width, height: b.height / innerHeight}; })()");
  EXPECT_GT(r["width"].get<double>(), 0.8) << r.dump();
  EXPECT_GT(r["height"].get<double>(), 0.9) << r.dump();
  EXPECT_EQ(w.probe("document.querySelector('.s-blank h2').textContent"), "Nothing saved yet");
  for (const char* theme : {"dark", "light"}) {
    EXPECT_EQ(w.low_contrast("document.body", theme), json::array()) << theme;
  }
}

}  // namespace
}  // namespace lumra::web
