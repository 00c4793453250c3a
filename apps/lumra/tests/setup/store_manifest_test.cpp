#include "setup/store_manifest.hpp"

#include <random>

#include <gtest/gtest.h>

#include "support.hpp"

namespace lumra::setup {
namespace {

using test::Json;

const std::string kDigest = test::sha256_hex("x");

std::string doc(const Json& files) { return base::dump_json(Json{{"files", files}}); }

TEST(StoreManifest, ReadsEachFileWithItsSizeDigestAndPlace) {
  auto files = parse_store_manifest(base::dump_json(Json{
      {"about", "made by hand"},
      {"files",
       {{"parakeet-v3/vocab.txt", {{"size", 12}, {"sha256", kDigest}, {"path", "p/vocab.txt"}}},
        {"gemma-4-e4b/model.gguf", {{"size", 0}, {"sha256", kDigest}, {"path", nullptr}}}}}}));
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(*files, (StoreFiles{{"parakeet-v3/vocab.txt", {12, kDigest, "p/vocab.txt"}},
                                {"gemma-4-e4b/model.gguf", {0, kDigest, std::nullopt}}}));
}

TEST(StoreManifest, RefusesWhatIsNotAManifest) {
  const Json good = {{"size", 1}, {"sha256", kDigest}};
  auto with = [&](const char* key, Json value) {
    Json f = good;
    f[key] = std::move(value);
    return doc({{"a/b", f}});
  };
  struct Case {
    std::string text;
    const char* said;
  };
  const Case cases[] = {
      {"", "manifest.json"},
      {"[]", "must be an object"},
      {"{}", "\"files\" is missing"},
      {R"({"files": []})", "\"files\" must be an object"},
      {doc({{"a/b", 5}}), "must be an object"},
      {R"({"files": {"a": {"size": 1, "sha256": ")" + kDigest + R"("}}} trailing)",
       "manifest.json"},
      {R"({"files": {"a": {"size": 1, "size": 2, "sha256": ")" + kDigest + R"("}}})",
       "manifest.json"},
      {doc({{"a/b", {{"sha256", kDigest}}}}), "\"size\" is missing"},
      {with("size", -1), "unsigned integer"},
      {with("size", 1.5), "unsigned integer"},
      {with("size", "1"), "unsigned integer"},
      {doc({{"a/b", {{"size", 1}}}}), "\"sha256\" is missing"},
      {with("sha256", std::string(63, 'a')), "64 lowercase"},
      {with("sha256", std::string(64, 'A')), "64 lowercase"},
      {with("sha256", std::string(64, 'g')), "64 lowercase"},
      {with("path", 3), "relative path"},
  };
  for (const Case& c : cases) {
    auto r = parse_store_manifest(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message().find(c.said), std::string::npos)
        << c.text << ": " << r.error().message();
  }
  // A place must stay inside the store, however it is joined to it.
  for (const char* path :
       {"", "/etc/passwd", "../x", "a/../../x", "a//b", "./a", "a/.", "a\\b", "a\nb", "a/"}) {
    EXPECT_FALSE(parse_store_manifest(with("path", path))) << path;
  }
  EXPECT_TRUE(parse_store_manifest(with("path", "models/a b/..c/x.onnx")));
}

TEST(StoreManifest, NoInputBreaksTheReader) {
  std::mt19937 rng(51);
  const std::string alphabet = "{}[]\":,0123456789abcdef sizepath/.\\-e\n\x01\xff";
  for (int i = 0; i < 2000; ++i) {
    std::string text(rng() % 200, ' ');
    for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
    (void)parse_store_manifest(text);
  }
  // A manifest of many files, read whole.
  Json files = Json::object();
  for (int i = 0; i < 1200; ++i)
    files["folder/file-" + std::to_string(i) + ".onnx"] = {{"size", i}, {"sha256", kDigest}};
  const std::string big = doc(files);
  ASSERT_GT(big.size(), 100'000u);
  auto read = parse_store_manifest(big);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 1200u);
}

TEST(StoreManifest, TheCatalogueTakesTheStoresValues) {
  Json c = test::component_json("rec", "recognizer", "rec",
                                {{"a.onnx", "stand-in", "rec/a.onnx", ""},
                                 {"b.onnx", "stand-in", "", ""},
                                 {"c.onnx", "stand-in", "/rec/c.onnx", ""}},
                                "https://public");
  Manifest m = test::manifest_of(Json::array({c}));
  const StoreFiles files = {{"rec/a.onnx", {5, kDigest, "mine/a.onnx"}},
                            {"rec/c.onnx", {7, kDigest, std::nullopt}}};
  Manifest s = stocked(m, files);
  const auto& got = s.components()[0].files;
  EXPECT_EQ(got[0].size, 5u);
  EXPECT_EQ(got[0].sha256, kDigest);
  EXPECT_EQ(got[0].store, "mine/a.onnx");
  // Not in the manifest: the catalogue's own values stand.
  const FileSpec& own = m.components()[0].files[1];
  EXPECT_EQ(got[1].size, own.size);
  EXPECT_EQ(got[1].sha256, own.sha256);
  // A store path with a leading "/" is the same path.
  EXPECT_EQ(got[2].size, 7u);
  EXPECT_EQ(got[2].store, "/rec/c.onnx");
}

}  // namespace
}  // namespace lumra::setup
