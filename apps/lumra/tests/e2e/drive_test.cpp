// A scripted session: LUMRA_DRIVE drives the preview's meeting as a user would, and ends
// the program.

#include "e2e/program.hpp"

namespace lumra::e2e {
namespace {

constexpr const char* kStateView =
    "JSON.stringify({state: (document.getElementById('state') || {}).textContent || '', "
    "text: document.body.innerText})";

TEST_F(Program, AScriptedSessionStartsPausesResumesEndsAndQuits) {
  // The quit comes well after the end: on a loaded machine the stopped state can take
  // seconds to reach the page, and a quit before it would leave nothing to see.
  start({"LUMRA_PREVIEW=1", "LUMRA_DRIVE=start@1;pause@5;resume@8;end@12;quit@22"});
  watcher_ = watch("app/index.html", kStateView, "states.jsonl", "0.1");
  auto code = lumra_.wait_for(testing::kPatience);
  ASSERT_TRUE(code) << "the script's quit did not end the program\n" << log();
  EXPECT_EQ(*code, 0) << log();
  EXPECT_TRUE(eventually([&] { return testing::group_gone(lumra_.pid()); }))
      << "a child of the program outlived it";

  // The states the page showed, each once where it changed.
  std::vector<std::string> shown;
  for (const auto& s : seen("states.jsonl")) {
    std::string state = s.value("state", "");
    if (state.empty() || (!shown.empty() && shown.back() == state)) continue;
    shown.push_back(state);
  }
  std::string all;
  for (const auto& s : shown) all += s + " | ";
  // Started (getting ready, then listening), paused, listening again, ended.
  const std::vector<std::string> want{"Getting ready", "Paused", "Listening", "Stopped"};
  std::size_t at = 0, paused = 0;
  for (const auto& s : shown) {
    if (at < want.size() && s.starts_with(want[at])) ++at;
    if (s.starts_with("Paused")) ++paused;
  }
  EXPECT_EQ(at, want.size()) << "shown: " << all << "\n" << log() << watcher_log();
  EXPECT_EQ(paused, 1u) << "shown: " << all;
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown.back().starts_with("Stopped")) << "shown: " << all;
}

}  // namespace
}  // namespace lumra::e2e
