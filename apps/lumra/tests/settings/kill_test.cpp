// A child saving settings in a loop is killed at random moments: the file is always one
// complete record or the other, never empty or half-written.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "settings/file.hpp"
#include "settings/record.hpp"

namespace lumra::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(KillTest, ASaveKilledAtAnyMomentLeavesAWholeFile) {
  testing::TempDir dir("lumra-kill");
  fs::path path = dir / "config.json";
  Settings b;
  b.caption_size = 44;
  b.glossary = std::string(20000, 'g');
  const std::string old_text = Settings{}.to_text(Form::File);
  const std::string new_text = b.to_text(Form::File);

  std::mt19937 random(27);
  std::uniform_int_distribution<int> delay_us(0, 8000);
  // 200 kills whatever the machine's speed; up to 100 more while time allows.
  auto deadline = std::chrono::steady_clock::now() + 90s;
  int kills = 0;
  while (kills < 200 || (kills < 300 && std::chrono::steady_clock::now() < deadline)) {
    testing::ChildOptions options;
    options.stdout_path = dir / "saver.out";
    auto child = testing::Child::start({LUMRA_SETTINGS_SAVER, path.string()}, options);
    // The first kill of a run comes after its first save, so the file always exists.
    while (testing::read_file(dir / "saver.out").find("ready") == std::string::npos) {
      ASSERT_TRUE(child.running()) << "the saver ended early";
      std::this_thread::sleep_for(100us);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    child.signal(SIGKILL);
    ASSERT_TRUE(child.wait_for(5s).has_value());
    ASSERT_EQ(child.term_signal(), SIGKILL);
    ++kills;
    std::string text = testing::read_file(path);
    ASSERT_TRUE(text == old_text || text == new_text)
        << "after kill " << kills << ": " << text.size() << " bytes";
  }
  // Temporary siblings left behind are the kills that landed inside a save.
  int inside = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".tmp") ++inside;
  std::printf("settings kill test: %d kills, %d inside a save, the file whole after each\n", kills,
              inside);
  // The next start clears them away.
  auto store = file_store(dir / "credentials");
  SettingsFile file(path, *store);
  ASSERT_TRUE(file.load(std::nullopt));
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
}

}  // namespace
}  // namespace lumra::settings
