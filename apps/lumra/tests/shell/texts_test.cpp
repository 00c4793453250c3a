#include "shell/texts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "lumra/testing/env.hpp"

namespace lumra::shell {
namespace {

const std::vector<std::string> kCodes = {"en", "ko", "ja", "zh", "es"};

// Page files held in memory; a null text stands for a file that is there but broken.
PageFiles memory(std::map<std::string, std::string> files) {
  return [files = std::move(files)](std::string_view path) -> std::optional<std::string> {
    auto it = files.find(std::string(path));
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
}

// The program's own packs, as the pages have them.
PageFiles real_packs() {
  return [](std::string_view path) -> std::optional<std::string> {
    std::ifstream in(std::filesystem::path(LUMRA_REPO_DIR) / "web" / path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
}

TEST(Texts, TheLanguageComesFromTheSettingThenTheSystem) {
  struct Case {
    const char* setting;
    std::vector<std::string> system;
    const char* want;
  };
  const Case cases[] = {
      {"auto", {"fr-FR", "ja-JP"}, "ja"},
      {"es", {"ko-KR", "ja"}, "es"},
      {"", {"ko_KR"}, "ko"},
      {"auto", {"zh_Hans_CN"}, "zh"},
      {"auto", {"pt-BR"}, "en"},
      {"KO", {}, "ko"},
      {"fr", {"de_DE", "it"}, "en"},
      {"auto", {}, "en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_language(kCodes, c.setting, c.system), c.want) << c.setting;
  }
  EXPECT_EQ(choose_language({}, "ko", {"ko"}), "en") << "no list offers nothing";
}

// The web view tells the pages one language, the system's choice; from it and the same
// setting they choose what the native side chooses from the whole list.
TEST(Texts, TheSystemsOneLanguageLeadsToTheSameChoice) {
  struct Case {
    const char* language;
    const char* lang;
    const char* want;
  };
  const Case cases[] = {
      {"fr_FR:ja_JP", "C.UTF-8", "ja"},  {"zh_Hans_CN:ko", "es_ES.UTF-8", "zh"},
      {"", "pt_BR.UTF-8", "en"},         {nullptr, "C", "en"},
      {"de:es_MX", "ko_KR.UTF-8", "es"},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv language("LANGUAGE", c.language);
    testing::ScopedEnv all("LC_ALL", nullptr);
    testing::ScopedEnv messages("LC_MESSAGES", nullptr);
    testing::ScopedEnv lang("LANG", c.lang);
    const std::string one = system_language(real_packs());
    EXPECT_EQ(one, c.want) << c.language;
    for (const char* setting : {"auto", "", "ko", "fr", "ZH"}) {
      EXPECT_EQ(packs(real_packs(), setting).code, choose_language(kCodes, setting, {one}))
          << c.language << " " << setting;
    }
  }
}

TEST(Texts, LookupsFallBackToEnglishThenToTheKey) {
  Packs p =
      packs(memory({
                {"i18n/index.json", R"([{"code":"en"},{"code":"ko"},{"name":"x"},{"code":3}])"},
                {"i18n/en.json", R"({"tray":{"update":"Update to {version}…","start":"Start"},
                                           "time":{"minutes_left":{"one":"{count} minute","other":"{count} minutes"}}})"},
                {"i18n/ko.json", R"({"tray":{"start":"듣기 시작"}})"},
            }),
            "auto", {"ko-KR"});
  EXPECT_EQ(p.code, "ko");
  EXPECT_EQ(t(p, "tray.start"), "듣기 시작");
  EXPECT_EQ(t(p, "tray.update"), "Update to {version}…");
  EXPECT_EQ(fill(t(p, "tray.update"), "{version}", "0.2.0"), "Update to 0.2.0…");
  EXPECT_EQ(t(p, "time.minutes_left"), "time.minutes_left");
  EXPECT_EQ(t(p, "tray"), "tray");
  EXPECT_EQ(t(p, "tray.start.more"), "tray.start.more");
  EXPECT_EQ(t(p, ""), "");
}

TEST(Texts, MissingOrBrokenFilesFallThrough) {
  Packs no_index = packs(
      memory({{"i18n/en.json", R"({"a":"A"})"}, {"i18n/ko.json", R"({"a":"가"})"}}), "ko", {});
  EXPECT_EQ(no_index.code, "en");
  EXPECT_EQ(t(no_index, "a"), "A");

  Packs broken = packs(memory({{"i18n/index.json", R"([{"code":"en"},{"code":"ja"}])"},
                               {"i18n/en.json", R"({"a":"A"})"},
                               {"i18n/ja.json", "{not json"}}),
                       "ja", {});
  EXPECT_EQ(broken.code, "ja");
  EXPECT_TRUE(broken.chosen.is_null());
  EXPECT_EQ(t(broken, "a"), "A");

  Packs nothing = packs(memory({{"i18n/index.json", "{}"}}), "ko", {"ko"});
  EXPECT_EQ(nothing.code, "en");
  EXPECT_EQ(t(nothing, "tray.quit"), "tray.quit");
  EXPECT_EQ(t(packs(nullptr, "ko", {}), "tray.quit"), "tray.quit");
}

TEST(Texts, RandomAndLargeFilesNeverBreakTheLookup) {
  std::mt19937 rng(42);
  const std::string alphabet = R"({}[]":,.\ ablkoencode0123)";
  for (int i = 0; i < 300; ++i) {
    auto garble = [&] {
      std::string s(rng() % 80, ' ');
      for (char& c : s) c = alphabet[rng() % alphabet.size()];
      return s;
    };
    Packs p = packs(memory({{"i18n/index.json", garble()},
                            {"i18n/en.json", garble()},
                            {"i18n/ko.json", garble()}}),
                    "ko", {"ko"});
    EXPECT_EQ(t(p, "tray.start"), "tray.start");
  }
  // About 100 KB: a key path as deep as a text file may nest, and a long text.
  auto nested = [](int depth, std::string& key) {
    std::string text = "{";
    key.clear();
    for (int i = 0; i < depth; ++i) {
      text += "\"g" + std::to_string(i) + "\":{";
      key += (i ? "." : "") + std::string("g") + std::to_string(i);
    }
    return text + "\"x\":\"" + std::string(100000, 'a') + "\"" + std::string(depth + 1, '}');
  };
  std::string key;
  const std::string deep = nested(250, key);
  Packs big =
      packs(memory({{"i18n/index.json", R"([{"code":"en"}])"}, {"i18n/en.json", deep}}), "en", {});
  EXPECT_EQ(t(big, key + ".x").size(), 100000u);
  EXPECT_EQ(t(big, key + ".y"), key + ".y");
  // Nesting past what any reader takes is refused whole: the keys show as themselves.
  const std::string deeper = nested(4000, key);
  Packs refused = packs(
      memory({{"i18n/index.json", R"([{"code":"en"}])"}, {"i18n/en.json", deeper}}), "en", {});
  EXPECT_EQ(t(refused, key + ".x"), key + ".x");
}

TEST(Texts, FillReplacesEveryOccurrenceOfTheExactToken) {
  EXPECT_EQ(fill("{mode} and {mode}", "{mode}", "Watching"), "Watching and Watching");
  EXPECT_EQ(fill("{modes} {mode}", "{mode}", "x"), "{modes} x");
  EXPECT_EQ(fill("{a}", "{a}", "{a}{a}"), "{a}{a}")
      << "a value holding the token is not filled again";
  EXPECT_EQ(fill("none", "", "x"), "none");
}

TEST(Texts, TheProgramsPacksAndTheSystemLocale) {
  testing::ScopedEnv language("LANGUAGE", nullptr);
  testing::ScopedEnv all("LC_ALL", nullptr);
  testing::ScopedEnv messages("LC_MESSAGES", nullptr);
  testing::ScopedEnv lang("LANG", "ko_KR.UTF-8");
  Packs ko = packs(real_packs(), "auto");
  EXPECT_EQ(ko.code, "ko");
  EXPECT_EQ(t(ko, "tray.start"), "듣기 시작");
  EXPECT_EQ(t(ko, "tray.mode"), "모드: {mode}…");
  EXPECT_EQ(t(ko, "tray.quit"), "Lumra 끝내기");
  EXPECT_NE(t(ko, "captions.snap.top"), "captions.snap.top");
  Packs en = packs(real_packs(), "en");
  EXPECT_EQ(t(en, "menu.website"), "Lumra Website");
  EXPECT_EQ(t(en, "tray.auto.listening"), "Auto: stops after {minutes} min of silence");
  for (const std::string& code : kCodes) {
    Packs p = packs(real_packs(), code);
    EXPECT_EQ(p.code, code);
    EXPECT_TRUE(p.chosen.is_object()) << code;
  }
  // English and Spanish give this one as a plural, which the native side does not read.
  EXPECT_EQ(t(en, "time.minutes_left"), "time.minutes_left");
  EXPECT_EQ(t(packs(real_packs(), "es"), "time.minutes_left"), "time.minutes_left");
}

}  // namespace
}  // namespace lumra::shell
