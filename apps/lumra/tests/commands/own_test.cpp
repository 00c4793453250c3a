// The full local data reset, and the folders it may delete models from.

#include <gtest/gtest.h>

#include "commands/files.hpp"
#include "support.hpp"

namespace lumra::commands {
namespace {

namespace fs = std::filesystem;
using test::World;
using test::yes;

TEST(LocalData, ModelsAreDeletedOnlyFromAFolderThatHoldsNothingElse) {
  testing::ScopedEnv home("HOME", "/home/someone");
  struct Case {
    const char* path;
    bool deletable;
  };
  const Case cases[] = {
      {"/", false},
      {"/home", false},
      {"/home/someone", false},
      {"/home/someone/", false},
      {"/home/someone/models", true},
      {"/usr/share/models", false},
      {"/etc", false},
      {"models", false},
      {"/opt/lumra/models", true},
      {"/home/someone/models/../..", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(files::deletable_models_folder(c.path), c.deletable) << c.path;
}

TEST(LocalData, TheResetDeletesTheProgramsDataAndEnds) {
  World w;
  testing::ScopedEnv home("HOME", (w.home / "user").c_str());
  const fs::path models = w.home / "models";
  fs::create_directories(models / "parakeet-tdt-0.6b-v3");
  testing::write_file(models / "parakeet-tdt-0.6b-v3" / "model.onnx", "m");
  testing::write_file(models / "mine.txt", "keep");
  // A models folder the page set to the home folder: its catalogue names stay.
  fs::create_directories(w.home / "user" / "parakeet-tdt-0.6b-v3");
  const fs::path notes = w.home / "data" / "lumra" / "meeting-notes";
  fs::create_directories(notes);
  testing::write_file(notes / "lumra-notes-5.json", "{}");
  testing::write_file(w.home / "config" / "config.json", "{}");
  testing::write_file(w.home / "config" / "config.json.bak", "{}");

  // Without its argument nothing happens.
  EXPECT_FALSE(w.call("delete_local_data").ok);
  EXPECT_FALSE(w.app.exit_code());
  EXPECT_TRUE(fs::exists(notes / "lumra-notes-5.json"));

  Settings s;
  s.models_dir = (w.home / "user").string();
  w.set(s);
  EXPECT_EQ(w.call("delete_local_data", {{"models", true}}), yes());
  EXPECT_TRUE(fs::exists(w.home / "user" / "parakeet-tdt-0.6b-v3"));
  EXPECT_FALSE(fs::exists(notes / "lumra-notes-5.json"));
  EXPECT_FALSE(fs::exists(w.home / "config" / "config.json"));
  EXPECT_FALSE(fs::exists(w.home / "config" / "config.json.bak"));
  EXPECT_EQ(w.app.exit_code(), 0);

  World again;
  testing::ScopedEnv home2("HOME", (again.home / "user").c_str());
  const fs::path own = again.home / "models";
  fs::create_directories(own / "parakeet-tdt-0.6b-v3");
  testing::write_file(own / "keep.txt", "x");
  s.models_dir = own.string();
  again.set(s);
  EXPECT_EQ(again.call("delete_local_data", {{"models", true}}), yes());
  EXPECT_FALSE(fs::exists(own / "parakeet-tdt-0.6b-v3"));
  EXPECT_TRUE(fs::exists(own / "keep.txt"));
  EXPECT_GT(again.app.web_data_cleared(), 0);
}

}  // namespace
}  // namespace lumra::commands
