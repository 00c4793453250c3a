#include "os/migrate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/hostile.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::os::migrate {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every file below a folder with its content, for comparing whole trees.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "<dir>" : read_file(e.path());
  }
  return out;
}

struct Home {
  Home() {
    old_config = dir / "config" / std::string(kOldIdentifier);
    old_data = dir / "data" / std::string(kOldIdentifier);
    config = dir / "config" / "lumra";
    data = dir / "data" / "lumra";
  }
  void populate_old() {
    fs::create_directories(old_config);
    fs::create_directories(old_data / "models" / "whisper");
    write_file(old_data / "models" / "whisper" / "model.onnx", "weights");
    write_file(old_data / "usage.json", "{}");
    Json settings = {{"notice_accepted", 1},
                     {"cloud_api_key", "secret"},
                     {"models_dir", " " + (old_data / "models").string() + " "},
                     {"asr_model", (old_data / "models" / "whisper").string()},
                     {"recording", "/elsewhere/rec.wav"},
                     {"speed_measured_for", (old_data / "models" / "a").string() + "| /other/b"}};
    write_file(old_config / "config.json", settings.dump(2));
  }
  Moves run() { return run_in({config, data}, config); }

  TempDir dir;
  fs::path old_config, old_data, config, data;
};

TEST(Migrate, MovesAWholeOldFolderOnceAndRepointsPaths) {
  Home h;
  h.populate_old();
  auto moves = h.run();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_FALSE(fs::exists(h.old_config));
  EXPECT_FALSE(fs::exists(h.old_data));
  EXPECT_EQ(read_file(h.data / "models" / "whisper" / "model.onnx"), "weights");
  EXPECT_TRUE(fs::exists(h.config / ".moved-from-app.lumra.desktop"));
  EXPECT_TRUE(fs::exists(h.data / ".moved-from-app.lumra.desktop"));
  auto s = read_object(h.config / "config.json");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["models_dir"], (h.data / "models").string());
  EXPECT_EQ((*s)["asr_model"], (h.data / "models" / "whisper").string());
  EXPECT_EQ((*s)["recording"], "/elsewhere/rec.wav");
  EXPECT_EQ((*s)["speed_measured_for"], (h.data / "models" / "a").string() + "| /other/b");
  EXPECT_EQ((*s)["cloud_api_key"], "secret");
  struct stat st {};
  ASSERT_EQ(::stat((h.config / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the API key

  // The second start changes nothing, even when the old folder comes back.
  auto before_config = tree(h.config);
  auto before_data = tree(h.data);
  fs::create_directories(h.old_data);
  write_file(h.old_data / "late.txt", "late");
  EXPECT_TRUE(h.run().empty());
  EXPECT_EQ(tree(h.config), before_config);
  EXPECT_EQ(tree(h.data), before_data);
  EXPECT_TRUE(fs::exists(h.old_data / "late.txt"));
}

TEST(Migrate, MergesIntoAFreshFolderKeepingCurrentValues) {
  Home h;
  h.populate_old();
  write_file(h.old_data / "shared.txt", "old");
  fs::create_directories(h.data / "models");
  write_file(h.data / "shared.txt", "current");
  fs::create_directories(h.config);
  write_file(h.config / "config.json",
             Json{{"theme", "dark"}, {"models_dir", ""}, {"asr_model", nullptr}, {"recording", "  "}}.dump());
  auto moves = h.run();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(read_file(h.data / "shared.txt"), "current");
  EXPECT_EQ(read_file(h.old_data / "shared.txt"), "old");  // what was not taken stays
  EXPECT_EQ(read_file(h.data / "models" / "whisper" / "model.onnx"), "weights");
  EXPECT_TRUE(fs::exists(h.old_data));
  EXPECT_FALSE(fs::exists(h.old_data / "models"));
  EXPECT_FALSE(fs::exists(h.old_config));  // emptied, so removed
  auto s = read_object(h.config / "config.json");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["theme"], "dark");
  EXPECT_EQ((*s)["notice_accepted"], 1);
  EXPECT_EQ((*s)["models_dir"], (h.data / "models").string());  // taken, then repointed
  EXPECT_EQ((*s)["recording"], "/elsewhere/rec.wav");
  EXPECT_TRUE(fs::exists(h.data / ".moved-from-app.lumra.desktop"));
}

TEST(Migrate, ASetUpFolderOnlyGetsItsMarker) {
  Home h;
  h.populate_old();
  fs::create_directories(h.config);
  fs::create_directories(h.data);
  const std::string mine = Json{{"notice_accepted", 2}, {"theme", "light"}}.dump();
  write_file(h.config / "config.json", mine);
  auto old_before = tree(h.old_data);
  EXPECT_TRUE(h.run().empty());
  EXPECT_EQ(read_file(h.config / "config.json"), mine);
  EXPECT_EQ(tree(h.old_data), old_before);
  EXPECT_TRUE(fs::exists(h.config / ".moved-from-app.lumra.desktop"));
  EXPECT_TRUE(fs::exists(h.data / ".moved-from-app.lumra.desktop"));
}

TEST(Migrate, NothingWithoutAnOldFolderOrWithANamedSettingsFile) {
  Home h;
  fs::create_directories(h.config);
  EXPECT_TRUE(h.run().empty());
  EXPECT_FALSE(fs::exists(h.config / ".moved-from-app.lumra.desktop"));

  Home named;
  named.populate_old();
  testing::ScopedEnv xdg_config("XDG_CONFIG_HOME", (named.dir / "config").c_str());
  testing::ScopedEnv xdg_data("XDG_DATA_HOME", (named.dir / "data").c_str());
  {
    testing::ScopedEnv env("LUMRA_CONFIG", (named.dir / "elsewhere.json").c_str());
    run();
    EXPECT_TRUE(fs::exists(named.old_config / "config.json"));
    EXPECT_FALSE(fs::exists(named.config));
  }
  testing::ScopedEnv env("LUMRA_CONFIG", nullptr);
  run();  // the application's own folders, from the XDG variables
  EXPECT_TRUE(fs::exists(named.config / "config.json"));
  EXPECT_FALSE(fs::exists(named.old_config));
}

TEST(Migrate, ASettingsFileThatCannotBeReadWholeNeitherHoldsItUpNorIsTouched) {
  for (testing::Hostile kind : testing::kHostile) {
    for (bool in_old : {false, true}) {
      Home h;
      h.populate_old();
      const fs::path settings = (in_old ? h.old_config : h.config) / "config.json";
      testing::plant(kind, settings);
      auto cost = testing::cost_of([&] { (void)h.run(); }, {settings});
      const char* where = in_old ? "old" : "current";
      EXPECT_TRUE(cost.ended) << testing::name_of(kind) << " in the " << where << " folder";
      EXPECT_LT(cost.peak_rise_kb, testing::kBoundedRiseKb) << testing::name_of(kind);
      // Moved along with its folder or left where it was, never replaced.
      const fs::path now = h.config / "config.json";
      const fs::file_type planted = kind == testing::Hostile::Fifo     ? fs::file_type::fifo
                                    : kind == testing::Hostile::Sparse ? fs::file_type::regular
                                                                       : fs::file_type::symlink;
      EXPECT_EQ(fs::symlink_status(now).type(), planted) << testing::name_of(kind) << ", " << where;
      if (kind == testing::Hostile::Sparse) {
        EXPECT_EQ(fs::file_size(now), std::uintmax_t{2} << 30);
      }
    }
  }
}

TEST(Migrate, CopyAndRepointPieces) {
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  write_file(dir / "a" / "b" / "f", "x");
  EXPECT_FALSE(copy_dir(dir / "a", dir / "c"));
  EXPECT_EQ(read_file(dir / "c" / "b" / "f"), "x");
  EXPECT_TRUE(copy_dir(dir / "missing", dir / "d"));

  Moves m = {{"/old/app", "/new/app"}};
  EXPECT_EQ(repoint(" /old/app/models ", m), "/new/app/models");
  EXPECT_EQ(repoint("/old/app", m), "/new/app");
  EXPECT_EQ(repoint("/old/application/x", m), std::nullopt);
  EXPECT_EQ(repoint("", m), std::nullopt);
  EXPECT_EQ(repoint("/old/app/x", {}), std::nullopt);

  write_file(dir / "bad.json", "[1]");
  EXPECT_EQ(read_object(dir / "bad.json"), std::nullopt);
  write_file(dir / "bad.json", "\xff{}");
  EXPECT_EQ(read_object(dir / "bad.json"), std::nullopt);
  std::mt19937 rng(107);
  const std::string pieces[] = {"/", "old", "app", " ", "|", "..", "\xc3", "new", "x"};
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    int n = static_cast<int>(rng() % 10);
    for (int k = 0; k < n; ++k) t += pieces[rng() % std::size(pieces)];
    (void)repoint(t, m);
  }
  std::string big(100000, 'a');
  write_file(dir / "big.json", Json{{"models_dir", "/old/app/" + big}}.dump());
  repoint_settings(dir / "big.json", m);
  EXPECT_EQ((*read_object(dir / "big.json"))["models_dir"], "/new/app/" + big);
}

}  // namespace
}  // namespace lumra::os::migrate
