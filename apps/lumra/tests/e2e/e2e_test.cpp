// The built program as a user meets it: started as a child on a private display with a
// window manager and a session bus, its own settings folder, and read from what it shows
// (its windows and the screen's pixels) and from the trace it keeps of its engine events.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/desktop.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/xvfb.hpp"

namespace lumra::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

template <class P>
bool eventually(P done, std::chrono::milliseconds limit = 120s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// Distinct colours in a rectangle: a painted line of text has many, an empty area few.
std::size_t colours(const testing::ScreenImage& img, int x0, int y0, int x1, int y1) {
  std::set<int> seen;
  for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x) {
      auto p = img.at(x, y);
      seen.insert((p.r << 16) | (p.g << 8) | p.b);
    }
  return seen.size();
}

class Program : public ::testing::Test {
 protected:
  testing::Child start(std::vector<std::string> env = {}) {
    testing::ChildOptions o;
    o.env = std::move(env);
    o.env.push_back("LUMRA_TRACE=" + trace_.string());
    o.stdout_path = o.stderr_path = dir_ / "lumra.log";
    return testing::Child::start({LUMRA_PROGRAM}, o);
  }
  std::string log() const {
    return fs::exists(dir_ / "lumra.log") ? testing::read_file(dir_ / "lumra.log") : "";
  }
  // The engine objects the trace holds so far.
  std::vector<Json> events() const {
    std::vector<Json> out;
    std::ifstream in(trace_);
    for (std::string line; std::getline(in, line);) {
      auto space = line.find(' ');
      if (space == std::string::npos) continue;
      Json j = Json::parse(line.substr(space + 1), nullptr, false);
      if (j.is_object()) out.push_back(std::move(j));
    }
    return out;
  }
  std::vector<Json> of_kind(const std::string& kind) const {
    std::vector<Json> out;
    for (auto& e : events())
      if (e.value("kind", "") == kind) out.push_back(e);
    return out;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (auto& e : of_kind("notice")) out.push_back(e.value("notice", ""));
    return out;
  }
  fs::path settings_file() const { return fs::path(std::getenv("XDG_CONFIG_HOME")) / "lumra/config.json"; }

  // Quits from the tray and checks that the program ends cleanly with nothing behind.
  void quit(testing::Child& lumra) {
    ASSERT_TRUE(eventually([&] { return testing::click_tray_item(lumra.pid(), "Quit Lumra"); }, 60s))
        << log();
    auto code = lumra.wait_for(90s);
    ASSERT_TRUE(code) << "the tray's quit did not end the program\n" << log();
    EXPECT_EQ(*code, 0) << log();
    EXPECT_TRUE(eventually([&] { return testing::group_gone(lumra.pid()); }, 30s))
        << "a child of the program outlived it";
  }

  testing::XDisplay display_;
  testing::TempDir dir_{"lumra-e2e"};
  fs::path trace_ = dir_ / "trace.jsonl";
};

TEST_F(Program, FirstRunOpensTheSetupWindowAndKeepsNoSettingsOfItsOwn) {
  ASSERT_FALSE(fs::exists(settings_file()));
  testing::Child lumra = start({"LUMRA_PREVIEW="});
  std::optional<testing::TopWindow> setup;
  ASSERT_TRUE(eventually([&] {
    setup = testing::find_window("", lumra.pid());
    return setup.has_value() || !lumra.running();
  })) << log();
  ASSERT_TRUE(lumra.running()) << log();
  // Setup alone: no live run begins before the user has finished it.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(testing::top_windows().size(), 1u);
  EXPECT_TRUE(of_kind("line").empty());
  quit(lumra);
}

TEST_F(Program, PreviewPlaysTheMeetingInOrderWithItsTroubleAndQuitsFromTheTray) {
  testing::Child lumra = start({"LUMRA_PREVIEW=1"});
  // The meeting's six lines and the trouble's lines after them, each with its id.
  ASSERT_TRUE(eventually([&] { return of_kind("line").size() >= 6 || !lumra.running(); })) << log();
  ASSERT_TRUE(lumra.running()) << log();

  // The caption area shows text once lines came.
  auto captions = testing::find_window("", lumra.pid());
  ASSERT_TRUE(captions) << log();
  auto shot = testing::capture_window(captions->id);
  ASSERT_GT(shot.width, 0);
  EXPECT_GT(colours(shot, 0, shot.height / 4, shot.width, shot.height), 8u)
      << "the caption area looks empty";

  ASSERT_TRUE(eventually([&] {
    auto n = notices();
    return std::find(n.begin(), n.end(), "translation-unavailable") != n.end() || !lumra.running();
  })) << log();
  std::vector<std::uint64_t> ids;
  for (auto& l : of_kind("line")) ids.push_back(l.value("id", 0ull));
  ASSERT_GE(ids.size(), 6u);
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(ids[i], ids[0] + i) << "lines out of order";
  auto n = notices();
  auto at = [&](const char* what) { return std::find(n.begin(), n.end(), what) - n.begin(); };
  EXPECT_LT(at("translation-restarting"), at("translation-restored"));
  EXPECT_LT(at("translation-restored"), at("translation-unavailable"));
  quit(lumra);
}

}  // namespace
}  // namespace lumra::e2e
