#include "setup/about.hpp"

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "lumra/platform/facts.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::setup::about {
namespace {

using test::Json;
using test::put;
namespace fs = std::filesystem;

TEST(About, TheLicencesOfBuiltInAndCatalogueComponents) {
  const Json a = licenses();
  for (const char* key : {"holder", "license", "website", "contact"})
    EXPECT_FALSE(a[key].get<std::string>().empty()) << key;
  const Json& rows = a["components"];
  ASSERT_GE(rows.size(), 9u);
  const char* first[] = {"Pretendard", "Nunito", "Atkinson Hyperlegible", "OpenDyslexic"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i]["name"], first[i]);
    EXPECT_EQ(rows[i]["license"], "OFL-1.1");
  }
  std::map<std::string, int> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["bundled"], i < 9) << rows[i];
    for (const char* key : {"name", "license", "credit", "url"})
      EXPECT_TRUE(rows[i][key].is_string()) << rows[i];
    ++names[rows[i]["name"]];
  }
  EXPECT_EQ(names["llama.cpp"], 1);    // seven servers, one name and licence
  EXPECT_EQ(names["Kokoro 82M"], 1);   // both voice models
  EXPECT_EQ(names["Gemma 4 E2B"], 0);  // the phone's
  EXPECT_EQ(names["nemo-speech recogniser server (CPU)"], 0);  // another platform's

  auto comp = [](const char* id, const char* name, const char* license) {
    Json c = test::component_json(id, "voice", id, {{"f", "x", "", ""}}, "https://x");
    c["name"] = name;
    c["license"] = license;
    return c;
  };
  Json phone = comp("p", "Phone model", "MIT");
  phone["phone"] = true;
  Json other = comp("o", "Other platform", "MIT");
  other["platform"] = "windows-x86_64";
  Json here = comp("h", "This platform", "MIT");
  here["platform"] = platform::facts().platform_arch;
  Manifest m =
      test::manifest_of(Json::array({comp("a", "Same", "MIT"), comp("b", "Same", "MIT"),
                                     comp("c", "Same", "Apache-2.0"), phone, other, here}));
  const Json small = licenses(m)["components"];
  ASSERT_EQ(small.size(), 9u + 3);
  EXPECT_EQ(small[9]["license"], "MIT");
  EXPECT_EQ(small[10]["license"], "Apache-2.0");
  EXPECT_EQ(small[11]["name"], "This platform");
  EXPECT_EQ(small[9]["url"], "https://example.invalid/license");
}

TEST(About, DeletingModelsKeepsWhatIsNotTheCatalogues) {
  testing::TempDir dir;
  const fs::path models = dir.path() / "models";
  put(models / "parakeet-tdt-0.6b-v3/encoder-model.onnx", "x");
  put(models / "gemma-4-E4B_q4_0-it.gguf", "x");
  put(models / "gemma-4-E4B_q4_0-it.gguf.part", "x");
  put(models / "llama-b11981-bin-ubuntu-x64.tar.gz.part", "x");
  put(models / "llama-b11981-linux-cpu/build/bin/llama-server", "x");
  put(models / "my-notes.txt", "mine");
  delete_models(models);
  EXPECT_FALSE(fs::exists(models / "parakeet-tdt-0.6b-v3"));
  EXPECT_FALSE(fs::exists(models / "gemma-4-E4B_q4_0-it.gguf"));
  EXPECT_FALSE(fs::exists(models / "gemma-4-E4B_q4_0-it.gguf.part"));
  EXPECT_FALSE(fs::exists(models / "llama-b11981-bin-ubuntu-x64.tar.gz.part"));
  EXPECT_FALSE(fs::exists(models / "llama-b11981-linux-cpu"));
  EXPECT_EQ(testing::read_file(models / "my-notes.txt"), "mine");
  fs::remove(models / "my-notes.txt");
  put(models / "titanet/x", "x");  // not a catalogue folder: the folder stays
  delete_models(models);
  EXPECT_TRUE(fs::exists(models / "titanet/x"));
  fs::remove_all(models / "titanet");
  put(models / "endpoint/smart-turn-v3.1-cpu.onnx", "x");
  delete_models(models);
  EXPECT_FALSE(fs::exists(models));  // nothing else was in it
  delete_models(models);             // a missing folder is no error
}

TEST(About, EmptyingAFolderNeverFollowsALink) {
  testing::TempDir dir, outside;
  put(outside.path() / "precious", "mine");
  put(dir.path() / "a/b/c", "x");
  put(dir.path() / "file", "x");
  fs::create_directory_symlink(outside.path(), dir.path() / "a/link");
  remove_contents(dir.path());
  EXPECT_TRUE(fs::is_directory(dir.path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(testing::read_file(outside.path() / "precious"), "mine");
  remove_contents(dir.path() / "missing");
}

class Recorder : public Leaving {
 public:
  void stop_sharing() override { calls.push_back("sharing"); }
  void stop_run() override { calls.push_back("run"); }
  void end_meeting() override { calls.push_back("meeting"); }
  fs::path notes_dir() override { return notes; }
  void delete_subtitles(const fs::path& n) override { calls.push_back("subtitles " + n.string()); }
  void delete_notes(const fs::path& n, bool default_folder) override {
    calls.push_back("notes " + n.string() + (default_folder ? " default" : " chosen"));
  }
  void clear_browsing_data() override { calls.push_back("browsing"); }
  fs::path settings_file() override { return settings; }
  void delete_own_voice(const fs::path& d) override { calls.push_back("voice " + d.string()); }
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }

  std::vector<std::string> calls;
  fs::path notes = "/notes";
  fs::path settings;
};

class LocalData : public ::testing::Test {
 protected:
  LocalData() {
    folders_ = {root_.path() / "config", root_.path() / "data", root_.path() / "cache",
                root_.path() / "data"};
    leaving_.settings = root_.path() / "named/my.json";
    put(leaving_.settings, "{}");
    put(root_.path() / "named/my.json.bak", "{}");
    put(root_.path() / "config/config.json", "{}");
    put(root_.path() / "cache/x", "x");
    put(root_.path() / "data/usage.json", "{}");
    put(root_.path() / "data/models/endpoint/smart-turn-v3.1-cpu.onnx", "m");
    put(root_.path() / "chosen/endpoint/smart-turn-v3.1-cpu.onnx", "m");
    app_.data = root_.path() / "data";
  }
  bool there(const char* p) const { return fs::exists(root_.path() / p); }

  testing::TempDir root_;
  Folders folders_;
  Recorder leaving_;
  test::FakeApp app_;
};

TEST_F(LocalData, EverythingGoesInOrderAndTheApplicationExits) {
  testing::ScopedEnv named("LUMRA_CONFIG", nullptr);
  delete_local_data(app_, leaving_, true, folders_);
  const std::vector<std::string> want = {"sharing",
                                         "run",
                                         "meeting",
                                         "subtitles /notes",
                                         "notes /notes default",
                                         "browsing",
                                         "voice " + (root_.path() / "data").string(),
                                         "exit 0"};
  EXPECT_EQ(leaving_.calls, want);
  EXPECT_FALSE(there("named/my.json"));
  EXPECT_FALSE(there("named/my.json.bak"));
  EXPECT_FALSE(there("config"));
  EXPECT_FALSE(there("cache"));
  EXPECT_FALSE(there("data/usage.json"));
  EXPECT_FALSE(there("data/models"));     // asked for, with the data folder
  EXPECT_TRUE(there("chosen/endpoint"));  // no folder was chosen in the settings
}

TEST_F(LocalData, TheModelsStayUnlessAskedFor) {
  testing::ScopedEnv named("LUMRA_CONFIG", nullptr);
  // The default models folder inside the data folder stays when models are not asked for.
  delete_local_data(app_, leaving_, false, folders_);
  EXPECT_FALSE(there("data/usage.json"));
  EXPECT_TRUE(there("data/models/endpoint/smart-turn-v3.1-cpu.onnx"));
  EXPECT_FALSE(there("config"));

  // A chosen folder stays when not asked for, and loses the catalogue's files when asked.
  app_.set([&](settings::Settings& s) {
    s.models_dir = (root_.path() / "chosen").string();
    s.notes_dir = "/my-notes";
  });
  leaving_.calls.clear();
  delete_local_data(app_, leaving_, false, folders_);
  EXPECT_TRUE(there("chosen/endpoint/smart-turn-v3.1-cpu.onnx"));
  EXPECT_FALSE(there("data/models"));  // not the folder in use any more
  EXPECT_EQ(leaving_.calls[4], "notes /notes chosen");
  delete_local_data(app_, leaving_, true, folders_);
  EXPECT_FALSE(there("chosen"));
}

TEST_F(LocalData, ANamedSettingsFileKeepsTheApplicationFolders) {
  testing::ScopedEnv named("LUMRA_CONFIG", "");  // set, though empty
  app_.set([&](settings::Settings& s) { s.models_dir = (root_.path() / "chosen").string(); });
  delete_local_data(app_, leaving_, true, folders_);
  EXPECT_FALSE(there("named/my.json"));
  EXPECT_FALSE(there("named/my.json.bak"));
  EXPECT_FALSE(there("chosen"));
  EXPECT_TRUE(there("config/config.json"));
  EXPECT_TRUE(there("data/usage.json"));
  EXPECT_TRUE(there("cache/x"));
  EXPECT_EQ(leaving_.calls.back(), "exit 0");
  for (const auto& c : leaving_.calls) EXPECT_FALSE(c.starts_with("voice"));
}

}  // namespace
}  // namespace lumra::setup::about
