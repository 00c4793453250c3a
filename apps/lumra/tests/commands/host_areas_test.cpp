// The engine host's areas as the program gives them: each is the real one, and a program
// that left one out would not start.

#include <gtest/gtest.h>

#include <thread>

#include "app/engine.hpp"
#include "host/whisper.hpp"
#include "privacy/usage.hpp"
#include "support.hpp"

namespace lumra::commands {
namespace {

using namespace std::chrono_literals;
using test::World;

TEST(HostAreas, TheProgramGivesEveryAreaAndAGapIsRefused) {
  World w;
  auto n = app::host_neighbours(w.h, w.state->features);
  EXPECT_TRUE(host::complete(n));
  n.reports.reset();
  n.speech.reset();
  auto refused = host::complete(n);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the engine host lacks speech, reports");
}

// The lines of the report's "Recent events" section.
std::vector<std::string> recent_events(const std::string& report) {
  std::vector<std::string> out;
  const std::string head = "Recent events (this run):\n";
  std::size_t at = report.find(head);
  if (at == std::string::npos) return out;
  for (at += head.size(); at < report.size();) {
    const std::size_t end = report.find('\n', at);
    std::string line = report.substr(at, end - at);
    if (!line.starts_with("  -")) break;
    out.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The run hands every engine event to the reports area (the host's own tests hold that);
// the program's area puts them where the problem report reads.
TEST(HostAreas, TheEnginesEventsReachTheProblemReport) {
  World w;
  auto n = app::host_neighbours(w.h, w.state->features);
  EXPECT_EQ(recent_events(w.call("problem_report").value.value("text", "")).size(), 0u);
  n.reports->recent_record(
      Json{{"kind", "notice"}, {"notice", "recognition-slow"}, {"took_ms", 1850}});
  n.reports->recent_record(
      Json{{"kind", "state"}, {"state", "failed"}, {"code", "models-missing"}});
  const std::string text = w.call("problem_report").value.value("text", "");
  const auto recent = recent_events(text);
  ASSERT_EQ(recent.size(), 2u) << text;
  EXPECT_TRUE(recent[0].ends_with(" notice recognition-slow took_ms=1850")) << recent[0];
  EXPECT_TRUE(recent[1].ends_with(" state failed code=models-missing")) << recent[1];
  EXPECT_NE(text.find("Last errors: failed:models-missing, recognition-slow"), std::string::npos)
      << text;
}

// The "start" command on a machine without models fails before any engine runs; the
// report says so, as the pages do.
TEST(HostAreas, AStartThatFailsBeforeTheEngineRunsIsInTheProblemReport) {
  World w(Settings{}, false, true);
  w.open("captions");
  EXPECT_EQ(w.call("start"), test::yes());
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& e : w.events("engine", "captions"))
      if (e.value("state", "") == "failed") return true;
    return false;
  }));
  const std::string text = w.call("problem_report").value.value("text", "");
  const auto recent = recent_events(text);
  ASSERT_EQ(recent.size(), 1u) << text;
  EXPECT_TRUE(recent[0].ends_with(" state failed code=models-missing")) << recent[0];
  EXPECT_NE(text.find("Last errors: failed:models-missing\n"), std::string::npos) << text;
}

TEST(HostAreas, TheUsageCounterSeesASession) {
  World w;
  auto n = app::host_neighbours(w.h, w.state->features);
  auto& counter = privacy::usage::counter();
  counter.use_folder(w.home.path());
  EXPECT_FALSE(n.privacy->usage_on());
  counter.set(true);
  ASSERT_TRUE(n.privacy->usage_on());
  n.privacy->usage_noted(Json{{"kind", "state"},
                              {"state", "listening"},
                              {"languages", {{"source", "en"}, {"target", "ko"}}}});
  std::this_thread::sleep_for(1100ms);  // counting keeps whole seconds
  n.privacy->usage_flush();
  const auto kept = privacy::usage::load(w.home.path());
  ASSERT_TRUE(kept.seconds.contains("en-ko"));
  EXPECT_GE(kept.seconds.at("en-ko"), 1u);
  counter.set(false);
}

TEST(HostAreas, NoVoiceNoticesOfferAStockVoiceWhereOneReadsTheLanguage) {
  World w;
  auto n = host::complete(app::host_neighbours(w.h, w.state->features));
  ASSERT_TRUE(n);
  for (const char* language : {"ja", "en-US", "es", "zh", "ko"})
    EXPECT_EQ(host::no_voice_notice(**n, language)["bundled"], true) << language;
  for (const char* language : {"de", "fr", ""})
    EXPECT_EQ(host::no_voice_notice(**n, language)["bundled"], false) << language;
}

}  // namespace
}  // namespace lumra::commands
