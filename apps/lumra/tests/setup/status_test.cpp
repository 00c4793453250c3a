#include "setup/status.hpp"

#include <gtest/gtest.h>

#include "lumra/platform/facts.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::setup {
namespace {

using test::Json;
using test::put;
namespace fs = std::filesystem;

TEST(Status, TheModelsFolderRule) {
  settings::Settings s;
  const std::optional<Path> data = Path("/data/lumra");
  EXPECT_EQ(models_dir(data, s, std::nullopt), Path("/data/lumra/models"));
  EXPECT_EQ(models_dir(data, s, "   "), Path("/data/lumra/models"));
  EXPECT_EQ(models_dir(data, s, " /mine "), Path(" /mine "));  // used exactly as given
  s.models_dir = " \t";
  EXPECT_EQ(models_dir(data, s, std::nullopt), Path("/data/lumra/models"));
  s.models_dir = "/chosen";
  EXPECT_EQ(models_dir(data, s, std::nullopt), Path("/chosen"));
  EXPECT_EQ(models_dir(data, s, "/given"), Path("/given"));
  s.models_dir = "";
  EXPECT_EQ(models_dir(std::nullopt, s, std::nullopt), Path("models"));
}

TEST(Status, TheModelsAnswerOfTheBuiltInCatalogue) {
  testing::TempDir dir;
  settings::Settings s;
  const Manifest& m = Manifest::embedded();
  {
    platform::ScopedFacts mac(platform::macos_facts());
    Json a = models_answer(m, s, dir.path(), choose_server());
    EXPECT_EQ(a["server"], (Json{{"build", "metal"}, {"gpu", nullptr}, {"small_gpu", false}}));
    ASSERT_EQ(a["servers"].size(), 1u);
    EXPECT_EQ(a["servers"][0]["id"], "llama-metal");
  }
  Json a = models_answer(m, s, dir.path(), choose_server());
  EXPECT_EQ(a["system"], nullptr);
  EXPECT_EQ(a["dir"], dir.path().string());
  EXPECT_TRUE(a["free"].is_number_unsigned());
  EXPECT_EQ(a["cuda"], false);
  EXPECT_EQ(a["server"]["build"], "cpu");
  EXPECT_EQ(a["voice_model"], "kokoro-82m-int8");
  std::vector<std::string> ids;
  for (const Json& c : a["components"]) ids.push_back(c["id"]);
  const std::vector<std::string> want = {"parakeet-v3",
                                         "parakeet-v2",
                                         "parakeet-v2-cpu",
                                         "whisper-large-v3-turbo",
                                         "whisper-large-v3-turbo-cpu",
                                         "gemma-4-e4b",
                                         "titanet-small",
                                         "kokoro-82m-int8",
                                         "kokoro-82m",
                                         "voice-en",
                                         "voice-es",
                                         "voice-ja",
                                         "voice-zh",
                                         "voice-ko",
                                         "endpoint-v3.1"};
  EXPECT_EQ(ids, want);  // no runtime, phone, own-voice or server component
  std::vector<std::string> servers;
  for (const Json& c : a["servers"]) servers.push_back(c["id"]);
  EXPECT_EQ(servers, (std::vector<std::string>{"llama-linux-cpu", "llama-linux-vulkan"}));

  const Json& ko = a["components"][13];
  EXPECT_EQ(ko["standalone"], true);
  EXPECT_EQ(ko["language"], "ko");
  EXPECT_EQ(ko["role"], "voice");
  EXPECT_EQ(ko["ready"], false);
  EXPECT_EQ(ko["path"], nullptr);
  EXPECT_EQ(ko["build"], nullptr);
  EXPECT_EQ(ko["files"].size(), 9u);
  ASSERT_EQ(ko["file_sizes"].size(), 9u);
  EXPECT_EQ(ko["file_sizes"][0], m.get("voice-ko")->files[0].size);
  EXPECT_EQ(a["components"][0]["standalone"], false);

  s.voice_quality = "high";
  EXPECT_EQ(models_answer(m, s, dir.path(), choose_server())["voice_model"], "kokoro-82m");
  s.voice_quality = "HIGH";
  EXPECT_EQ(models_answer(m, s, dir.path(), choose_server())["voice_model"], "kokoro-82m-int8");
}

TEST(Status, ReadyOnlyInTheModelsFolder) {
  testing::TempDir dir, elsewhere;
  const test::TestFile f{"spk.onnx", "speaker", "", ""};
  Manifest m = test::manifest_of(
      Json::array({test::component_json("spk", "speaker", "", {f}, "https://x")}));
  put(elsewhere.path() / "spk.onnx", f.bytes);
  EXPECT_EQ(component_status(m.components()[0], dir.path())["ready"], false);
  put(dir.path() / "spk.onnx", f.bytes);
  Json st = component_status(m.components()[0], dir.path());
  EXPECT_EQ(st["ready"], true);
  EXPECT_EQ(st["path"], (dir.path() / "spk.onnx").string());
  EXPECT_EQ(st["size"], f.bytes.size());
  EXPECT_EQ(st["disk"], f.bytes.size());
}

TEST(Status, ConfiguredFollowsTheRequiredModels) {
  testing::TempDir dir;
  put(dir.path() / "asr/x", "x");
  put(dir.path() / "model.gguf", "x");
  put(dir.path() / "llama-server", "x");
  settings::Settings s;
  auto configured = [&] {
    return models_answer(Manifest::embedded(), s, dir.path(), choose_server())["configured"];
  };
  s.asr_model = (dir.path() / "asr").string();
  EXPECT_EQ(configured(), false);
  s.caption_language = "same";
  EXPECT_EQ(configured(), true);  // same-language captions need no translation model
  s.profile = "talk";
  EXPECT_EQ(configured(), false);
  s.llama_server = (dir.path() / "llama-server").string();
  s.translation_model = (dir.path() / "model.gguf").string();
  EXPECT_EQ(configured(), true);
  fs::remove(dir.path() / "model.gguf");
  EXPECT_EQ(configured(), false);  // set, but the file is gone
}

TEST(Status, KoreanCpuFilesAndNemotronParts) {
  struct Case {
    std::optional<std::string> build;
    bool small;
    bool cpu;
  };
  const Case cases[] = {{"cpu", false, true},    {"metal", false, true},
                        {"cuda12", true, true},  {"cuda12", false, false},
                        {"vulkan", true, false}, {std::nullopt, true, false}};
  for (const Case& c : cases)
    EXPECT_EQ(korean_on_cpu(c.build, c.small), c.cpu) << c.build.value_or("(none)");
  EXPECT_FALSE(small_gpu({std::nullopt, "cpu"}));
  EXPECT_TRUE(small_gpu({ServerChoice::Gpu{"g", std::nullopt}, "cuda"}));
  EXPECT_TRUE(small_gpu({ServerChoice::Gpu{"g", 11999}, "cuda"}));
  EXPECT_FALSE(small_gpu({ServerChoice::Gpu{"g", 12000}, "cuda"}));

  EXPECT_TRUE(nemotron_components(Manifest::embedded(), "cuda").empty());
  // A catalogue that offers the Nemotron recogniser on this platform.
  const std::string here = platform::facts().platform_arch;
  auto runtime = [&](const char* id, const char* build) {
    Json c = test::component_json(id, "recognizer-runtime", std::string("n/") + build,
                                  {{std::string(id) + ".zip", "z", "", ""}}, "https://x");
    c["unpack"] = true;
    c["build"] = build;
    c["platform"] = here;
    return c;
  };
  Manifest m = test::manifest_of(
      Json::array({test::component_json("nemotron-korean", "recognizer-nemotron", "n",
                                        {{"n.gguf", "n", "", ""}}, "https://x"),
                   runtime("rt-cuda", "cuda"), runtime("rt-cpu", "cpu")}));
  auto ids = [](const std::vector<const Component*>& v) {
    std::vector<std::string> out;
    for (auto* c : v) out.push_back(c->id);
    return out;
  };
  EXPECT_EQ(ids(nemotron_components(m, "cuda13")),
            (std::vector<std::string>{"rt-cpu", "rt-cuda", "nemotron-korean"}));
  EXPECT_EQ(ids(nemotron_components(m, "cpu")),
            (std::vector<std::string>{"rt-cpu", "nemotron-korean"}));
}

TEST(Status, OfflineOnlyMattersForWhatIsMissingEverywhere) {
  testing::TempDir dir, reuse;
  const test::TestFile f{"spk.onnx", "speaker", "", ""};
  Manifest m = test::manifest_of(
      Json::array({test::component_json("spk", "speaker", "", {f}, "https://x")}));
  const std::vector<const Component*> list = {&m.components()[0]};
  {
    test::Offline off(false);
    EXPECT_FALSE(offline_and_missing(list, dir.path(), {}));
  }
  test::Offline on(true);
  EXPECT_TRUE(offline_and_missing(list, dir.path(), {reuse.path()}));
  EXPECT_FALSE(offline_and_missing({}, dir.path(), {}));
  put(reuse.path() / "spk.onnx", f.bytes);
  EXPECT_FALSE(offline_and_missing(list, dir.path(), {reuse.path()}));
}

TEST(Status, TheSettingsFindTheirModelsInTheCatalogue) {
  const auto catalogue = settings_catalogue();
  const settings::Component* endpoint = settings::catalogue_role("endpoint", catalogue);
  const settings::Component* nemotron = settings::catalogue_get("nemotron-korean", catalogue);
  const settings::Component* voice = settings::catalogue_role("voice-model", catalogue);
  ASSERT_TRUE(endpoint && nemotron && voice);
  EXPECT_EQ(endpoint->id, "endpoint-v3.1");
  EXPECT_EQ(endpoint->files, std::vector<std::string>{"smart-turn-v3.1-cpu.onnx"});
  EXPECT_EQ(nemotron->dir, "nemotron-3.5-asr-streaming-0.6b");
  EXPECT_EQ(voice->id, "kokoro-82m-int8");
  EXPECT_FALSE(settings::catalogue_get("no-such-model", catalogue));
  // A role's component is the first of it that is not for phones.
  const std::vector<settings::Component> phone_first = {{"small", "translator", "small", {}, true},
                                                        {"full", "translator", "full", {}, false}};
  EXPECT_EQ(settings::catalogue_role("translator", phone_first)->id, "full");
}

// What setup installs lies where the settings look for it. The Nemotron recogniser is the
// exception: setup offers none here, and the settings look for its server's own layout.
TEST(Status, TheSettingsLookWhereSetupInstalls) {
  EXPECT_FALSE(Manifest::embedded().nemotron());
  const auto installed = settings_catalogue();
  for (const settings::Component& c : settings::catalogue()) {
    if (c.role == "recognizer-nemotron") continue;
    SCOPED_TRACE(c.id);
    const settings::Component* setup = settings::catalogue_get(c.id, installed);
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->role, c.role);
    EXPECT_EQ(setup->dir, c.dir);
    EXPECT_EQ(setup->files, c.files);
  }
}

}  // namespace
}  // namespace lumra::setup
