#include "setup/catalogue.hpp"

#include <set>

#include <gtest/gtest.h>

#include "lumra/platform/facts.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::setup {
namespace {

using test::Json;
using test::put;
namespace fs = std::filesystem;

const Component& get(std::string_view id) {
  const Component* c = Manifest::embedded().get(id);
  EXPECT_NE(c, nullptr) << id;
  static const Component none;
  return c ? *c : none;
}

std::string id_of(const Component* c) { return c ? c->id : "(none)"; }

TEST(Catalogue, TheBuiltInDocumentReadsWithEveryComponent) {
  auto parsed = Manifest::parse(Manifest::embedded_text());
  ASSERT_TRUE(parsed) << parsed.error().message();
  const auto& all = Manifest::embedded().components();
  ASSERT_EQ(all.size(), 28u);
  std::set<std::string> ids;
  for (const Component& c : all) {
    EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id " << c.id;
    EXPECT_FALSE(c.files.empty()) << c.id;
    if (c.role == Role::Endpoint || c.role == Role::Translator || c.role == Role::Speaker) {
      EXPECT_EQ(c.files.size(), 1u) << c.id;
    }
    for (const FileSpec& f : c.files) {
      EXPECT_EQ(f.sha256.size(), 64u) << f.name;
      EXPECT_EQ(f.sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << f.name;
      EXPECT_GT(f.size, 0u) << f.name;
      EXPECT_TRUE(f.store.has_value()) << f.name;  // a store of one's own serves every file
    }
  }
  // Files that two components share are one file: same size and digest.
  const FileSpec& ko = get("voice-ko").files.back();
  const FileSpec& own = get("own-voice").files.back();
  EXPECT_EQ(ko.name, own.name);
  EXPECT_EQ(ko.sha256, own.sha256);
  EXPECT_EQ(get("parakeet-v3").files[0].sha256, get("parakeet-v2").files[0].sha256);
}

TEST(Catalogue, LookupsFollowTheFirstMatchAndThePlatform) {
  const Manifest& m = Manifest::embedded();
  EXPECT_EQ(id_of(m.role(Role::Translator)), "gemma-4-e4b");
  EXPECT_EQ(id_of(m.role(Role::Recognizer)), "parakeet-v3");
  EXPECT_EQ(id_of(m.voice("ja")), "voice-ja");
  EXPECT_EQ(id_of(m.voice("fr")), "(none)");
  EXPECT_EQ(id_of(m.voice_model(true)), "kokoro-82m");
  EXPECT_EQ(id_of(m.voice_model(false)), "kokoro-82m-int8");
  EXPECT_EQ(id_of(m.fallback_cpu()), "parakeet-v2-cpu");
  EXPECT_EQ(id_of(m.korean_recognizer_cpu()), "whisper-large-v3-turbo-cpu");
  {
    platform::ScopedFacts mac(platform::macos_facts());
    EXPECT_EQ(id_of(m.server("metal")), "llama-metal");
    EXPECT_EQ(id_of(m.server("cpu")), "(none)");
    ASSERT_EQ(m.servers().size(), 1u);
    EXPECT_EQ(m.servers()[0]->id, "llama-metal");
    EXPECT_EQ(m.nemotron(), nullptr);
    EXPECT_EQ(m.nemotron_runtime("cpu"), nullptr);
    EXPECT_EQ(choose_server(), (ServerChoice{std::nullopt, "metal"}));
  }
  platform::ScopedFacts linux_facts(platform::machine_facts());
  EXPECT_EQ(id_of(m.server("cpu")), "llama-linux-cpu");
  EXPECT_EQ(m.servers().size(), 2u);
  EXPECT_EQ(m.nemotron(), nullptr);
  EXPECT_EQ(choose_server().build, "cpu");
}

TEST(Catalogue, PathsAndSizes) {
  const Path models = "/m";
  EXPECT_EQ(get("gemma-4-e4b").path(models), Path("/m/gemma-4-E4B_q4_0-it.gguf"));
  EXPECT_EQ(get("llama-linux-cpu").path(models), Path("/m/llama-b11981-linux-cpu/llama-server"));
  EXPECT_EQ(get("parakeet-v3").path(models), Path("/m/parakeet-tdt-0.6b-v3"));
  const Component& metal = get("llama-metal");
  EXPECT_EQ(metal.disk_size(), 3 * metal.size());
  const Component& ja = get("voice-ja");
  std::uint64_t expected = 0;
  for (const FileSpec& f : ja.files) expected += f.unpacks_to ? 3 * f.size : f.size;
  EXPECT_EQ(ja.disk_size(), expected);
  EXPECT_GT(ja.disk_size(), ja.size());
  EXPECT_EQ(get("parakeet-v3").role_name(), "recognizer");
  EXPECT_EQ(get("whisper-large-v3-turbo").role_name(), "recognizer-korean");
  EXPECT_EQ(get("parakeet-v2-cpu").role_name(), "recognizer-fallback-cpu");
  EXPECT_EQ(get("whisper-large-v3-turbo-cpu").role_name(), "recognizer-korean-cpu");
  EXPECT_EQ(get("nemotron-runtime-cuda").role_name(), "recognizer-korean-runtime-cuda");
  EXPECT_EQ(get("nemotron-runtime-cpu").role_name(), "recognizer-korean-runtime-cpu");
  EXPECT_EQ(get("nemotron-korean").role_name(), "recognizer-korean-nemotron");
  EXPECT_EQ(get("own-voice").role_name(), "own-voice");
}

TEST(Catalogue, PresenceNeedsTheExactSizeOrTheUnpackedFile) {
  testing::TempDir dir;
  const std::vector<test::TestFile> files = {{"a.bin", "12345", "", ""},
                                             {"dict.zip", "zip bytes", "", "dict/words.dic"}};
  Manifest m = test::manifest_of(
      Json::array({test::component_json("c", "voice", "voices", files, "https://x")}));
  const Component& c = m.components()[0];
  const Path folder = dir.path() / "voices";

  put(folder / "a.bin", "123456");  // one byte more
  EXPECT_FALSE(c.files[0].present(folder));
  put(folder / "a.bin", "1234");  // one byte less
  EXPECT_FALSE(c.files[0].present(folder));
  EXPECT_EQ(space_needed({&c}, dir.path()), c.disk_size());
  put(folder / "a.bin", "12345");
  EXPECT_TRUE(c.files[0].present(folder));
  EXPECT_FALSE(c.locate(dir.path()));
  // The archive itself is gone; its unpacked file stands for it.
  put(folder / "dict" / "words.dic", "x");
  EXPECT_TRUE(c.files[1].present(folder));
  EXPECT_EQ(c.locate(dir.path()), folder);
  EXPECT_EQ(space_needed({&c}, dir.path()), 0u);
  // A folder in the place of a file is not a file.
  fs::remove(folder / "a.bin");
  fs::create_directories(folder / "a.bin");
  EXPECT_FALSE(c.files[0].present(folder));
}

TEST(Catalogue, AnUnpackedProgramIsFoundUpToFourFoldersDown) {
  testing::TempDir dir;
  Json server =
      test::component_json("srv", "server", "srv", {{"srv.tar.gz", "x", "", ""}}, "https://x");
  server["unpack"] = true;
  server["executable"] = "llama-server";
  Manifest m = test::manifest_of(Json::array({server}));
  const Component& c = m.components()[0];
  const Path root = dir.path() / "srv";

  put(root / "1/2/3/4/5/llama-server", "x");
  EXPECT_FALSE(c.locate(dir.path()));
  put(root / "b/2/3/4/llama-server", "x");
  EXPECT_EQ(c.locate(dir.path()), root / "b/2/3/4/llama-server");
  put(root / "a/llama-server", "x");  // sorts first
  EXPECT_EQ(c.locate(dir.path()), root / "a/llama-server");

  // A symbolic link to a folder is not searched.
  testing::TempDir other;
  put(other.path() / "llama-server", "x");
  fs::remove_all(root);
  fs::create_directories(root);
  fs::create_directory_symlink(other.path(), root / "link");
  EXPECT_FALSE(c.locate(dir.path()));
  // Without an executable name an unpacked component is never found.
  server.erase("executable");
  Manifest bare = test::manifest_of(Json::array({server}));
  put(root / "llama-server", "x");
  EXPECT_FALSE(bare.components()[0].locate(dir.path()));
}

TEST(Catalogue, TheModelStoreAddress) {
  FileSpec with_store{"f", 1, std::string(64, '0'), "https://public/f", "/dir/f", std::nullopt};
  FileSpec without{"g", 1, std::string(64, '0'), "https://public/g", std::nullopt, std::nullopt};
  struct Case {
    const char* env;
    std::optional<Store> store;
  };
  const std::string builtin(builtin_store());
  const std::string here = fs::current_path().string();
  const Case cases[] = {
      {"  https://mine.example/store/ ", Store{"https://mine.example/store", false, true}},
      {"https://mine.example///", Store{"https://mine.example", false, true}},
      {"http://mine.example", std::nullopt},
      {"ftp://mine.example/models", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {nullptr, Store{builtin, false, false}},
      // A folder of the user's own, as a path or a file address on this machine.
      {" /srv/models/ ", Store{"/srv/models", true, true}},
      {"/srv/./models//x/..", Store{"/srv/models", true, true}},
      {"file:///srv/my%20models/", Store{"/srv/my models", true, true}},
      {"file://localhost/srv/m", Store{"/srv/m", true, true}},
      {"file://elsewhere/srv/m", std::nullopt},
      {"file:///srv/a%00b", std::nullopt},
      {"file:///srv/a%zz", std::nullopt},
      {"store/here", Store{here + "/store/here", true, true}},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv env("LUMRA_MODEL_STORE", c.env);
    EXPECT_EQ(model_store(), c.store) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(with_store.source(), c.store ? c.store->base + "/dir/f" : "https://public/f");
    EXPECT_EQ(without.source(), "https://public/g");
  }
}

TEST(Catalogue, TheReaderRefusesWhatIsNotACatalogue) {
  const Json good =
      test::component_json("a", "speaker", "", {{"a.onnx", "xy", "", ""}}, "https://x");
  auto doc = [&](const Json& component) {
    return base::dump_json(Json{{"components", Json::array({component})}});
  };
  ASSERT_TRUE(Manifest::parse(doc(good)));

  auto with = [&](const char* key, Json value) {
    Json c = good;
    c[key] = std::move(value);
    return doc(c);
  };
  auto without = [&](const char* key) {
    Json c = good;
    c.erase(key);
    return doc(c);
  };
  auto file_with = [&](const char* key, Json value) {
    Json c = good;
    c["files"][0][key] = std::move(value);
    return doc(c);
  };
  const std::string text = doc(good);
  const std::string refused[] = {
      with("role", "narrator"),
      with("optional", "yes"),
      with("phone", 1),
      with("files", Json::object()),
      with("build", 3),
      without("credit"),
      without("dir"),
      file_with("size", -1),
      file_with("size", 1.5),
      file_with("sha256", nullptr),
      R"({"components": [], "components": []})",
      text.substr(0, text.size() - 1) + R"(,"components": []})",
      text + " x",
      R"({"about": "no components"})",
      "[]",
      "",
  };
  for (const auto& t : refused) EXPECT_FALSE(Manifest::parse(t)) << t;

  // A key twice inside a component is refused too.
  std::string twice = doc(good);
  twice.replace(twice.find("\"credit\""), 0, "\"credit\":\"x\",");
  EXPECT_FALSE(Manifest::parse(twice));

  // Unknown keys at every level are ignored; optional fields may be null.
  Json extra = good;
  extra["colour"] = "blue";
  extra["files"][0]["mirror"] = "https://m";
  extra["language"] = nullptr;
  auto ok = Manifest::parse(base::dump_json(Json{{"about", 1}, {"v", 2}, {"components", {extra}}}) +
                            "\n\t ");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_FALSE(ok->components()[0].language);
}

TEST(Catalogue, RandomAndLargeDocumentsNeverBreakTheReader) {
  std::mt19937 rng(37);
  const std::string base_text(Manifest::embedded_text());
  for (int round = 0; round < 400; ++round) {
    std::string t = base_text;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % t.size();
      switch (rng() % 3) {
        case 0:
          t[at] = static_cast<char>(rng() % 256);
          break;
        case 1:
          t.erase(at, 1 + rng() % 40);
          break;
        default:
          t.insert(at, std::string(1 + rng() % 4, "{}[]\":,0a"[rng() % 9]));
      }
      if (t.empty()) t = "{";
    }
    auto m = Manifest::parse(t);
    if (m) {
      for (const Component& c : m->components()) (void)c.disk_size();
    }
  }
  // About 100 KB: the catalogue's components three times over, all readable.
  Json doc = base::parse_json(base_text).value();
  Json big = doc["components"];
  for (int i = 0; i < 2; ++i)
    for (const Json& c : doc["components"]) big.push_back(c);
  const std::string big_text = base::dump_json(Json{{"components", big}}, 2);
  EXPECT_GT(big_text.size(), 100'000u);
  auto m = Manifest::parse(big_text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->components().size(), 84u);
}

}  // namespace
}  // namespace lumra::setup
