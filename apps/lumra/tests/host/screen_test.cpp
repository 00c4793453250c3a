// Screen text during a run, against a fake screen reader.

#include "host/screen.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace lumra::host {
namespace {

using namespace test;
namespace tt = core::to_translator;
using translate::terms::Entry;

TEST(ScreenText, TheRecognizerReadsTheHeardLanguageForSlides) {
  const std::pair<const char*, const char*> table[] = {
      {"ko", "ko-KR"}, {"ja", "ja-JP"}, {"zh", "zh-Hans-CN"}, {"es", "es-ES"},
      {"en", "en-US"}, {"de", "en-US"}, {"kor", "en-US"},     {"", "en-US"}};
  for (const auto& [heard, locale] : table) EXPECT_EQ(recognition_language(heard), locale);
}

TEST(ScreenText, HintsKeepEachTermOnceNewestScreenFirst) {
  ScreenHistory history{{Entry::term("ACME", ""), Entry::term("Ärzte", "")},
                        {Entry::term("acme", ""), Entry::term("ÄRZTE", ""), Entry::term("Q3", "")}};
  auto hints = screen_hints(history);
  ASSERT_EQ(hints.size(), 3u);
  EXPECT_EQ(hints[0].source, "ACME");
  EXPECT_EQ(hints[1].source, "Ärzte");
  EXPECT_EQ(hints[2].source, "Q3");

  ScreenTerms many;
  for (int i = 0; i < 400; ++i) many.push_back(Entry::term("T" + std::to_string(i), ""));
  EXPECT_EQ(screen_hints({many}).size(), kScreenHints);
}

struct Screening {
  void start(bool terms, bool slides, std::string heard = "ja") {
    auto c = config();
    c.pack = core::PairPack{heard + "-en", heard, "en"};
    r.host->start_run(c, std::nullopt, terms, slides, false);
    e = r.w.sessions->engine(0);
    ASSERT_TRUE(e);
    ASSERT_TRUE(eventually([&] {
      for (const auto& call : r.w.log->calls())
        if (call.starts_with("screen.start")) return true;
      return false;
    }));
    (void)e->queued.drain();
  }
  void screen(const std::string& text) { r.w.viewing->on_screen(text); }
  std::vector<std::string> hints() {
    auto queued = e->taken<tt::Screen>();
    if (queued.empty()) return {"(none)"};
    std::vector<std::string> out;
    for (const auto& entry : queued.back().entries) out.push_back(entry.source);
    return out;
  }
  Rig r;
  std::shared_ptr<FakeEngine> e;
};

TEST(ScreenText, EachNewScreenGivesTheSessionHintsFromTheLastThreeScreens) {
  Screening t;
  t.start(true, false);
  EXPECT_TRUE(t.r.w.log->has("screen.start en-US"));  // terms alone read English
  t.screen("Kickoff with Acme Corp");
  auto first = t.hints();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(std::find(first.begin(), first.end(), "Acme Corp"), first.end());
  t.screen("Roadmap for Globex");
  t.screen("Budget review at Initech");
  t.screen("Questions for Umbrella");  // pushes the first screen out
  auto hints = t.hints();
  EXPECT_EQ(std::find(hints.begin(), hints.end(), "Acme Corp"), hints.end());
  EXPECT_NE(std::find(hints.begin(), hints.end(), "Umbrella"), hints.end());
  EXPECT_TRUE(t.e->taken<tt::Slide>().empty());
}

TEST(ScreenText, SlidesGiveTheWholeTextAndAnEmptyScreenAnEmptySlide) {
  Screening t;
  t.start(true, true);
  EXPECT_TRUE(t.r.w.log->has("screen.start ja-JP"));
  t.screen("Quarterly Goals\nGrow Acme");
  t.screen("");
  auto slides = t.e->taken<tt::Slide>();
  ASSERT_EQ(slides.size(), 2u);
  EXPECT_EQ(slides[0].text, "Quarterly Goals\nGrow Acme");
  EXPECT_EQ(slides[1].text, "");
  auto screens = t.e->taken<tt::Screen>();
  EXPECT_TRUE(screens.empty());  // taken() above drained the queue
}

TEST(ScreenText, AReaderThatCannotStartIsToldOnceAndCaptionsGoOn) {
  Rig r;
  const std::string reason =
      "no permission to capture the screen (allow it under Screen Recording in System "
      "Settings → Privacy & Security, then restart Lumra)";
  r.w.viewing->screen_error = reason;
  r.host->start_run(config(), std::nullopt, true, true, false);
  auto e = r.w.sessions->engine(0);
  ASSERT_TRUE(eventually([&] { return !r.w.log->engine("notice").empty(); }));
  auto notices = r.w.log->engine("notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            (Json{{"kind", "notice"}, {"notice", "screen-unavailable"}, {"reason", reason}}));
  e->send(line_event(1));
  ASSERT_TRUE(eventually([&] { return !r.w.log->engine("line").empty(); }));
}

}  // namespace
}  // namespace lumra::host
